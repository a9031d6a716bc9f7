// The building tools: selection by click, build keys, the properties
// window, uploads with the server's answers, undo and redo, object groups
// and the selection boxes.

#include "world/BuildManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/Log.h"
#include "netsdk/zksdk.h"
#include "objects/dumps/PropdumpLoader.h"
#include "objects/dumps/ZkptsvLoader.h"
#include "objects/dumps/ZkptsvWriter.h"
#include "world/GuiBridge.h"

using zkobjects::BaseObject;
using Entry = CBuildSelection::CSelectedObject;

namespace {

bool endsWith(const std::string& text, const std::string& ending)
{
    // The size test comes first because the unsigned subtraction after it would wrap around for a
    // text shorter than the ending. The comparison is exact, upper and lower case included.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool finite(const glm::dvec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Whether two records hold the same object (what an upload would send).
bool sameContent(const BaseObject::ObjectData& a, const BaseObject::ObjectData& b)
{
    // Id, owner and time are left out, so a difference in those alone is no edit. A NaN angle
    // equals nothing, itself included; without the extra test a record holding one would look
    // edited at every comparison. Two infinite angles already compare equal.
    return a.type == b.type && a.position == b.position && a.rotationAxis == b.rotationAxis &&
           (a.rotationAngle == b.rotationAngle || (std::isnan(a.rotationAngle) && std::isnan(b.rotationAngle))) &&
           a.model == b.model && a.description == b.description && a.action == b.action && a.data == b.data;
}

// The largest extent of an object's bounding box.
double largestExtent(const BaseObject& object)
{
    // A box from (0, 0, 0) to (2, 0.5, 1) gives 2. The absolute value keeps the result positive
    // even if the corners come in the other order.
    const BaseObject::BoundingBox box = object.boundingBox();
    const glm::vec3 size = glm::abs(box.maximum - box.minimum);
    return std::max({size.x, size.y, size.z});
}

} // namespace

// Before C++17 a static constexpr member needs a definition outside its class once it is used as
// an object, as the conditional in stepsFor does; removing these lines can then fail at link time.
constexpr BuildManager::Steps BuildManager::kPlainSteps;
constexpr BuildManager::Steps BuildManager::kShiftSteps;
constexpr BuildManager::Steps BuildManager::kShiftOptionSteps;

// Either pointer may be null: without a factory makeLoadedObject makes nothing, and without a
// device no selection boxes are drawn. Both are held as plain pointers and must outlive the
// manager.
BuildManager::BuildManager(zkobjects::IObjectFactory* factory, zkdeviceinterface::Device* device)
    : factory_(factory), device_(device), selection_(factory)
{
}

BuildManager::~BuildManager() = default;

// The selection gets the same clock, so that times stamped by either side agree. The clock is
// called without a null test when objects are made and sent, so it must not be null.
void BuildManager::setClock(std::time_t (*clock)(std::time_t*))
{
    clock_ = clock;
    selection_.setClock(clock);
}

void BuildManager::report(const std::string& message)
{
    // The message goes in as an argument, not as the format, because it can hold file paths and
    // model names with percent signs.
    LOG_WARNING("Building: %s\n", message.c_str());
    GUI_ClientChat(zk::ClientSender::Error, message, 255, 0, 0, false, false, CHAT_ICON_SYSTEM);
}

bool BuildManager::present(const BaseObject& object) const
{
    // An object outside the world cannot have been deleted by the server, and without a lookup
    // nothing can be checked, so both count as present.
    if (!object.inWorld() || !lookup_)
        return true;
    // Comparing the instance, not just the id, also treats an object as gone when the world now
    // holds another one under the same id.
    return lookup_(object.id()).get() == &object;
}

// --- selection -------------------------------------------------------------------

void BuildManager::addToSelection(std::shared_ptr<BaseObject> object, const glm::vec3& hit)
{
    // Unlike toggleSelected this neither creates an input handler nor refreshes the properties
    // window, and an object already selected is left as it is.
    if (!object || selection_.contains(object))
        return;
    forgetRedo();
    selection_.add(object);
    object->selected(hit);
}

// Adds an unselected object to the selection, or makes it the whole selection when replace is set.
// Clicking a selected object lets it go, except with replace, where nothing changes at all: its
// edits are not uploaded and the redo steps stay.
void BuildManager::toggleSelected(std::shared_ptr<BaseObject> object, const glm::vec3& hit, bool replace)
{
    if (!object)
        return;
    Entry* entry = nullptr;
    if (selection_.find(object, &entry)) {
        if (!replace)
            deselect(*entry);
        return;
    }
    forgetRedo();
    // A path or the terrain is edited alone: it neither joins a selection
    // nor takes others in.
    std::unique_ptr<zk::BuildInputHandler> handler = object->createBuildInputHandler();
    // It is enough that one side refuses company, either the object just clicked or the one whose
    // handler is active.
    if ((handler && !handler->getMultiSelectAllowed()) || (inputHandler_ && !inputHandler_->getMultiSelectAllowed()))
        replace = true;
    // Must come before the new object is added, or that object would be released with the rest.
    // The new handler is still in the local variable, so dropping the old handler here does not
    // touch it.
    if (replace)
        releaseSelection();
    selection_.add(object);
    object->selected(hit);
    // Input handlers serve a selection of one. For a further object the new handler is discarded
    // on return, and updatePropertiesWindow drops the one already active.
    if (selection_.count() == 1) {
        inputHandler_ = std::move(handler);
        if (inputHandler_)
            inputHandler_->registerPropertiesWindow(GUI_GetObjectProperties());
    }
    updatePropertiesWindow();
}

// Lets the whole selection go and sends its edits. It leaves the redo steps alone, so callers that
// start a new edit forget them themselves.
void BuildManager::releaseSelection()
{
    // Uploading comes first because uploadObject still reads values from the properties window,
    // which updatePropertiesWindow resets below. It also needs the entries, which clear() removes.
    for (Entry& entry : selection_.entries())
        uploadObject(entry);
    for (Entry& entry : selection_.entries())
        entry.object->deselected();
    selection_.clear();
    updatePropertiesWindow();
    dropInputHandler();
}

void BuildManager::deselect(Entry& entry)
{
    forgetRedo();
    uploadObject(entry);
    // The entry belongs to the selection and is gone after remove(), so the object is held by its
    // own pointer for the call to deselected().
    const std::shared_ptr<BaseObject> object = entry.object;
    selection_.remove(object);
    object->deselected();
    updatePropertiesWindow();
    dropInputHandler();
}

void BuildManager::deselectAll()
{
    forgetRedo();
    releaseSelection();
}

// Puts the given handler in place of the current one; a null pointer just removes it.
void BuildManager::setInputHandler(std::unique_ptr<zk::BuildInputHandler> handler)
{
    inputHandler_ = std::move(handler);
    if (inputHandler_)
        inputHandler_->registerPropertiesWindow(GUI_GetObjectProperties());
}

// Rebuilds the window from the current selection: no editor for none, the object's own editor for
// one, a shared editor for several. Every change of the selection or of its objects made past the
// live update must end here, or the window keeps showing old values, which a later upload would
// read back.
void BuildManager::updatePropertiesWindow()
{
    zk::IObjectProperties* window = GUI_GetObjectProperties();
    if (!window)
        return;
    window->setEditor(zk::OBJECT_EDITOR_NONE);
    const int count = selection_.count();
    if (count == 1) {
        const std::shared_ptr<BaseObject> object = selection_.firstObject();
        window->setEditor(static_cast<zk::ObjectEditorType>(object->getSingleObjectEditorType()));
        object->setupPropertyEditor(window);
        return;
    }
    if (count < 2)
        return;
    // From two objects on, the keys must reach the selection itself and not the handler of the
    // object that was selected first.
    dropInputHandler();
    // The shared editor is the one that all objects name. As soon as one differs from the first,
    // the generic editor is taken: with types A, A, B the loop stops at B.
    int type = selection_.entries().front().object->getMultiObjectEditorType();
    for (const Entry& entry : selection_.entries()) {
        if (entry.object->getMultiObjectEditorType() != type) {
            type = zk::OBJECT_EDITOR_MULTI_GENERIC;
            break;
        }
    }
    window->setEditor(static_cast<zk::ObjectEditorType>(type));
    // The editor is emptied once, before the loop, because every object then adds its values to
    // the same editor; a reset inside the loop would leave just the last object's.
    if (zk::IBaseObjectEditor* current = window->getCurrentEditor())
        current->reset();
    for (const Entry& entry : selection_.entries())
        entry.object->setupPropertyEditor(window);
    // The window is asked which editor it really shows, and each getter may still return null, so
    // the count is passed on only where there is an editor to take it.
    if (window->getEditorType() == zk::OBJECT_EDITOR_MULTI_GENERIC) {
        if (zk::IMultiGenericObjectEditor* editor = window->getMultiGenericObjectEditor())
            editor->setObjectCount(count);
    } else if (window->getEditorType() == zk::OBJECT_EDITOR_MULTI_STANDARD) {
        if (zk::IMultiStandardObjectEditor* editor = window->getMultiStandardObjectEditor())
            editor->setObjectCount(count);
    }
}

// --- edits -------------------------------------------------------------------------

BuildManager::Steps BuildManager::stepsFor(const bool* keys)
{
    // A null key table means no modifier is held. Option without shift gives the plain steps; on
    // its own it matters only to BUILD_COPY, which tests it separately.
    const bool shift = keys && keys[kShiftKey];
    const bool option = keys && keys[kOptionKey];
    if (shift && option)
        return kShiftOptionSteps;
    return shift ? kShiftSteps : kPlainSteps;
}

// Moves along one of the object axes instead of the exact view direction, so that repeated steps
// stay in line with the object. A negative distance goes the opposite way.
void BuildManager::moveAlong(double distance, double yaw)
{
    if (selection_.empty())
        return;
    const double radians = static_cast<float>(yaw) * kYawToRadians;
    // Yaw 0 gives (0, 0, -1), and a quarter turn gives (1, 0, 0). The direction is level, whatever
    // the pitch of the view.
    const glm::vec3 direction(static_cast<float>(std::sin(radians)), 0.0f, static_cast<float>(-std::cos(radians)));
    // The object selected last decides the axis for the whole selection, so objects turned
    // differently still move together by the same step.
    const glm::vec3 axis = CBuildSelection::findNearestObjectAxis(selection_.lastObject()->rotation(), direction);
    const glm::vec3 step = axis * static_cast<float>(distance);
    selection_.move(step.x, step.y, step.z);
    selection_.liveUpdate(GUI_GetObjectProperties());
}

// Like the other move and rotate methods, this gives an active input handler the edit instead of
// the selection. The handler path rebuilds the properties window, while the plain path just
// updates it live.
void BuildManager::moveSelectionForward(double distance, double yaw)
{
    forgetRedo();
    if (inputHandler_) {
        // Must run before the handler touches the object, since it saves the state that a refused
        // upload goes back to.
        beginHandlerEdit();
        inputHandler_->moveSelectionForward(distance, yaw);
        updatePropertiesWindow();
        return;
    }
    moveAlong(distance, yaw);
}

void BuildManager::moveSelectionLeftRight(double distance, double yaw)
{
    forgetRedo();
    if (inputHandler_) {
        beginHandlerEdit();
        inputHandler_->moveSelectionRight(distance, yaw);
        updatePropertiesWindow();
        return;
    }
    // Sideways is a forward move with the view turned by kSidewaysYaw, so the nearest axis is
    // chosen anew for that direction.
    moveAlong(distance, yaw + kSidewaysYaw);
}

void BuildManager::moveSelectionUpDown(double distance)
{
    forgetRedo();
    if (inputHandler_) {
        beginHandlerEdit();
        inputHandler_->moveSelectionUp(distance);
        updatePropertiesWindow();
        return;
    }
    if (selection_.empty())
        return;
    // Up and down follow the world's y axis, not the axes of the object, so a tilted object still
    // rises straight.
    selection_.move(0.0, distance, 0.0);
    selection_.liveUpdate(GUI_GetObjectProperties());
}

void BuildManager::rotateSelection(float x, float y, float z, float degrees)
{
    forgetRedo();
    if (inputHandler_) {
        beginHandlerEdit();
        inputHandler_->rotateSelection(x, y, z, degrees);
        updatePropertiesWindow();
        return;
    }
    selection_.rotate(x, y, z, degrees);
    selection_.liveUpdate(GUI_GetObjectProperties());
}

void BuildManager::beginHandlerEdit()
{
    // A handler changes the object itself, past the selection's moves; the
    // original lets a refused upload put the object back.
    for (Entry& entry : selection_.entries()) {
        // Saved only before the first edit. At a second key press handlerEdited is already true,
        // and saving again would replace the original with the half-edited state. An entry already
        // marked as changed is skipped for the same reason.
        if (!entry.changed && !entry.handlerEdited)
            entry.object->saveOriginalData();
        // Tells uploadObject to compare the object with its selected record even when no editor
        // reports a change.
        entry.handlerEdited = true;
    }
}

void BuildManager::alignToGrid()
{
    if (selection_.empty())
        return;
    forgetRedo();
    selection_.alignToGrid();
    selection_.liveUpdate(GUI_GetObjectProperties());
}

void BuildManager::resetRotation()
{
    // Does nothing for several objects, as for none.
    if (selection_.count() != 1)
        return;
    forgetRedo();
    selection_.resetRotation();
    selection_.liveUpdate(GUI_GetObjectProperties());
}

void BuildManager::handleKeyPress(int key, bool* keys, float yaw)
{
    // Done before it is known whether the handler wants the key. That costs nothing if it
    // declines, because uploadObject compares contents before it counts an edit.
    if (inputHandler_)
        beginHandlerEdit();
    // The handler sees each key first, also those outside the range of build keys checked below.
    // Only a key it declines goes on to the general actions.
    if (inputHandler_ && inputHandler_->handleKeyPress(key, keys, yaw)) {
        updatePropertiesWindow();
        return;
    }
    if (key < 0 || key > kLastBuildKey)
        return;
    // One pair of steps serves all keys: d for moves, a for turns. Opposite keys pass the same
    // step with the sign reversed.
    const Steps steps = stepsFor(keys);
    const double d = steps.distance;
    const float a = steps.degrees;
    switch (key) {
    case BUILD_FORWARD:
        moveSelectionForward(d, yaw);
        break;
    case BUILD_BACKWARD:
        moveSelectionForward(-d, yaw);
        break;
    case BUILD_LEFT:
        moveSelectionLeftRight(-d, yaw);
        break;
    case BUILD_RIGHT:
        moveSelectionLeftRight(d, yaw);
        break;
    case BUILD_UP:
        moveSelectionUpDown(d);
        break;
    case BUILD_DOWN:
        moveSelectionUpDown(-d);
        break;
    case BUILD_COPY: {
        // The original's extent: the copy's model is normally still loading.
        const std::shared_ptr<BaseObject> last = selection_.lastObject();
        // Has to be measured before duplicateSelection replaces the selection. With option held,
        // an object 2 units across at its widest puts the copy 2 units ahead; otherwise the normal
        // step applies.
        const double distance = keys && keys[kOptionKey] && last ? largestExtent(*last) : d;
        duplicateSelection();
        // The selection now holds the copies, so they are what moves and the originals stay in
        // place.
        moveSelectionForward(distance, yaw);
        break;
    }
    case BUILD_DELETE:
        deleteSelection();
        break;
    case BUILD_TURN_LEFT:
        rotateSelection(0, 1, 0, a);
        break;
    case BUILD_TURN_RIGHT:
        rotateSelection(0, 1, 0, -a);
        break;
    case BUILD_TILT_FORWARD:
        rotateSelection(1, 0, 0, a);
        break;
    case BUILD_TILT_BACK:
        rotateSelection(1, 0, 0, -a);
        break;
    case BUILD_ROLL_LEFT:
        rotateSelection(0, 0, 1, a);
        break;
    case BUILD_ROLL_RIGHT:
        rotateSelection(0, 0, 1, -a);
        break;
    default:
        break;
    }
}

void BuildManager::duplicateSelection()
{
    forgetRedo();
    if (inputHandler_)
        beginHandlerEdit();
    if (inputHandler_ && inputHandler_->duplicateSelection()) {
        updatePropertiesWindow();
        return;
    }
    // The copy is made first because releaseSelection empties the selection it is made from.
    // Releasing then uploads the originals' edits and drops their handler before the copies take
    // their place.
    CBuildSelection copy = selection_.createDuplicate(userId_);
    releaseSelection();
    selection_ = std::move(copy);
    updatePropertiesWindow();
}

void BuildManager::deleteSelection()
{
    forgetRedo();
    if (inputHandler_)
        beginHandlerEdit();
    if (inputHandler_ && inputHandler_->deleteSelection()) {
        updatePropertiesWindow();
        return;
    }
    for (const Entry& entry : selection_.entries()) {
        // The server does not know a new object, so leaving the selection is all the deletion it
        // needs.
        if (entry.isNew)
            continue;
        const int id = entry.object->id();
        // Checked here so that a request without the right is not sent. The remaining objects are
        // still processed.
        if (entry.object->owner() != userId_ && !mayEditOthers_) {
            report("Object " + std::to_string(id) + " belongs to another user and was not deleted");
            continue;
        }
        if (!session_)
            continue;
        // This only sends the request. The object stays in the world until objectDeleteCallback
        // brings the server's consent.
        const int rc = zk_object_delete(session_, id);
        if (rc != ZK_RC_SUCCESS)
            report("Object " + std::to_string(id) + " could not be deleted (error " + std::to_string(rc) + ")");
    }
    // Cleared and not released: releaseSelection would first upload edits of the very objects
    // being deleted.
    selection_.clear();
    // The handler of a deleted path or terrain must not take later keys.
    dropInputHandler();
    updatePropertiesWindow();
}

// Takes new objects out of the selection and puts changed ones back to their saved original,
// keeping the edited state of each as a redo step. Steps from an earlier undo are discarded first.
void BuildManager::undo()
{
    redo_.clear();
    // The loops walk a copy because remove() changes the selection's own list. Flags are therefore
    // read from the copy, but results must be written to the live entry.
    const std::list<Entry> entries = selection_.entries();
    for (const Entry& entry : entries)
        if (entry.isNew)
            selection_.remove(entry.object);
    for (const Entry& entry : entries) {
        if (entry.isNew || !present(*entry.object))
            continue;
        // An object the server has deleted since is let go, never reverted.
        Entry* live = nullptr;
        if (!entry.changed || !selection_.find(entry.object, &live) || !entry.object->hasOriginalData())
            continue;
        // The edited state has to be read before the original is applied over it; it is what
        // redo() brings back.
        ObjectData edited;
        entry.object->getObjectData(&edited);
        redo_.push_back({entry.object, edited});
        const std::unique_ptr<ObjectData> original = entry.object->takeOriginalData();
        applyRecord(*entry.object, *original);
        // The entry keeps its own position beside the object's, and both must agree. With changed
        // cleared, the reverted object is not sent as a change on that account.
        live->position = original->position;
        live->changed = false;
    }
    // Removal waits until the end, so that the loop above still finds the entries it needs.
    for (const Entry& entry : entries)
        if (!entry.isNew && !present(*entry.object))
            selection_.remove(entry.object);
    updatePropertiesWindow();
}

void BuildManager::redo()
{
    // The steps are moved out and the member is emptied explicitly, since a moved-from vector has
    // no guaranteed content. A second redo without an undo in between finds nothing.
    std::vector<RedoStep> steps = std::move(redo_);
    redo_.clear();
    for (const RedoStep& step : steps) {
        // A step does not keep its object alive. If the object is gone, was replaced in the world
        // or is no longer selected, its step is skipped and the others still apply.
        const std::shared_ptr<BaseObject> object = step.object.lock();
        Entry* entry = nullptr;
        if (!object || !present(*object) || !selection_.find(object, &entry))
            continue;
        // Undo took the saved original away, so the present state, still without the edit, is
        // saved again before it is overwritten. This is what makes another undo possible.
        if (!entry->changed)
            object->saveOriginalData();
        entry->changed = true;
        applyRecord(*object, step.edited);
        entry->position = step.edited.position;
    }
    // applyRecord sets positions behind the selection's back, so the pivot has to be worked out
    // anew.
    selection_.recalculatePivot();
    updatePropertiesWindow();
}

void BuildManager::applyRecord(BaseObject& object, const ObjectData& record)
{
    // Starting from the object's current record keeps what is not copied below, above all the id,
    // whatever id the given record carries.
    ObjectData current;
    object.getObjectData(&current);
    current.owner = record.owner;
    current.time = record.time;
    current.type = record.type;
    current.position = record.position;
    current.rotationAxis = record.rotationAxis;
    current.rotationAngle = record.rotationAngle;
    current.model = record.model;
    current.description = record.description;
    current.action = record.action;
    current.data = record.data;
    object.setObjectData(current);
    // Rotation and loading follow setObjectData because both are to work from the new record.
    object.updateRotation();
    object.load(false);
}

// --- new objects ----------------------------------------------------------------------

std::shared_ptr<BaseObject> BuildManager::makeLoadedObject(int type, const ObjectData& fields)
{
    // A null result covers both a missing factory and a type the factory cannot make; callers
    // treat it as nothing created.
    std::shared_ptr<BaseObject> object = factory_ ? factory_->createObjectForType(type) : nullptr;
    if (!object)
        return nullptr;
    ObjectData record;
    // The object's own record is the base, so fields not set here keep the values the factory gave
    // them. Owner and time come from the user and the clock, not from the caller's fields.
    object->getObjectData(&record);
    record.type = type;
    record.position = fields.position;
    record.rotationAxis = fields.rotationAxis;
    record.rotationAngle = fields.rotationAngle;
    record.model = fields.model;
    record.description = fields.description;
    record.action = fields.action;
    record.data = fields.data;
    record.owner = userId_;
    record.time = static_cast<int>(clock_(nullptr));
    object->setObjectData(record);
    // Marks the object as unknown to the server, so present() does not look for it in the world.
    object->setInWorld(false);
    object->load(true);
    return object;
}

bool BuildManager::changeObjectType(int type)
{
    // The type can change only while the server has not seen the object, and for one object at a
    // time.
    if (selection_.count() != 1 || !selection_.entries().front().isNew)
        return false;
    const std::shared_ptr<BaseObject> old = selection_.firstObject();
    ObjectData fields;
    old->getObjectData(&fields);
    // Position and rotation carry over to the new type; the texts and data are emptied because
    // they were written for the old one.
    fields.model.clear();
    fields.description.clear();
    fields.action.clear();
    fields.data.clear();
    std::shared_ptr<BaseObject> object = makeLoadedObject(type, fields);
    // The replacement is made before anything is altered, so a type that cannot be created leaves
    // selection and redo steps as they were.
    if (!object)
        return false;
    forgetRedo();
    selection_.replaceObject(old, object);
    if (zk::IObjectProperties* window = GUI_GetObjectProperties()) {
        window->setEditor(static_cast<zk::ObjectEditorType>(object->getSingleObjectEditorType()));
        object->setupPropertyEditor(window);
    }
    return true;
}

// --- object groups ------------------------------------------------------------------------

bool BuildManager::saveSelection(std::ostream& out) const
{
    zk::ZkptsvWriter writer(out);
    const glm::dvec3 pivot = selection_.pivotPosition();
    for (const Entry& entry : selection_.entries()) {
        ObjectData record;
        entry.object->getObjectData(&record);
        // Positions are stored relative to the pivot, and loadObjectGroup adds the pivot of its
        // own time. With the pivot at (10, 0, 5) an object at (12, 0, 5) is stored as (2, 0, 0);
        // loaded around (100, 0, 0) it stands at (102, 0, 0).
        record.position -= pivot;
        if (!writer.writeObject(record)) {
            report("Failed to write object");
            return false;
        }
    }
    // The stream's own state also counts, so a write error that the writer did not report still
    // gives false.
    return static_cast<bool>(out);
}

bool BuildManager::saveSelectionFile(const std::string& path) const
{
    // Binary mode keeps line ends as written on every platform. An existing file is emptied on
    // opening, before the first object is written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        report("Failed to open file " + path);
        return false;
    }
    return saveSelection(out);
}

int BuildManager::loadObjectGroup(std::istream& in, GroupFormat format)
{
    forgetRedo();
    // Read once before the first object is added, so that all of the group is placed around the
    // same point even though the selection grows meanwhile.
    const glm::dvec3 pivot = selection_.pivotPosition();
    int made = 0;
    bool full = false;
    // False once the group has reached its limit.
    const auto append = [&](int type, const ObjectData& fields) {
        // The limit is tested before an object is made, and full is set only by a record beyond
        // it: a group of exactly kMaxGroupObjects loads without a message. Records the factory
        // cannot make are passed over and do not count.
        if (made >= kMaxGroupObjects) {
            full = true;
            return false;
        }
        if (std::shared_ptr<BaseObject> object = makeLoadedObject(type, fields)) {
            selection_.appendNew(std::move(object));
            ++made;
        }
        return true;
    };
    if (format == GroupFormat::Propdump) {
        PropdumpLoader loader(in, PropdumpLoader::FILE_TYPE_4);
        PropdumpLoader::Object record;
        while (loader.readNextObject(&record)) {
            // Of this format only standard objects are taken; other records are skipped and the
            // reading goes on.
            if (record.type != zkobjects::OBJECT_TYPE_STANDARD)
                continue;
            ObjectData fields;
            fields.position = glm::dvec3(record.x, record.y, record.z) + pivot;
            fields.rotationAxis = glm::vec3(static_cast<float>(record.tilt), static_cast<float>(record.yaw),
                                            static_cast<float>(record.roll));
            // An infinite angle marks the axis fields as three Euler angles, here tilt, yaw and
            // roll as x, y and z. validate() accepts positive infinity for this reason.
            fields.rotationAngle = std::numeric_limits<float>::infinity();
            fields.model = record.model;
            fields.description = record.description;
            fields.action = record.action;
            if (!append(record.type, fields))
                break;
        }
    } else {
        zk::ZkptsvLoader loader(in);
        // -1 means that the format was not recognised, while 0 means a readable group from which
        // nothing was made.
        if (!loader.isFormatRecognized())
            return -1;
        zk::ZkptsvLoader::Object record;
        while (loader.readNextObject(&record)) {
            ObjectData fields;
            fields.position = glm::dvec3(record.x, record.y, record.z) + pivot;
            fields.rotationAxis = glm::vec3(static_cast<float>(record.rotationX), static_cast<float>(record.rotationY),
                                            static_cast<float>(record.rotationZ));
            fields.rotationAngle = static_cast<float>(record.angle);
            fields.model = record.model;
            fields.description = record.description;
            fields.action = record.action;
            fields.data = record.data;
            if (!append(record.type, fields))
                break;
        }
    }
    if (full)
        report("The group holds more than " + std::to_string(kMaxGroupObjects) + " objects; the rest was not loaded");
    updatePropertiesWindow();
    return made;
}

int BuildManager::loadObjectGroupFile(const std::string& path)
{
    // The ending alone picks the format, and case matters: "house.awg" is read as a propdump,
    // "house.AWG" gives -1. A file that cannot be opened gives -1 too.
    GroupFormat format;
    if (endsWith(path, ".awg"))
        format = GroupFormat::Propdump;
    else if (endsWith(path, ".tsv"))
        format = GroupFormat::TabSeparated;
    else
        return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    return loadObjectGroup(in, format);
}

// --- upload and the server's answers --------------------------------------------------------

std::string BuildManager::validate(const ObjectData& record)
{
    // The table refers to the record's strings without copying them, which is fine because it does
    // not outlive the call. An empty result means the record may be sent; otherwise the text
    // completes the sentence built in uploadObject.
    const struct {
        const char* name;
        const std::string& text;
    } texts[] = {{"model name", record.model}, {"description", record.description}, {"action", record.action}};
    for (const auto& text : texts) {
        if (text.text.size() > kMaxTextBytes)
            return std::string("the ") + text.name + " is longer than " + std::to_string(kMaxTextBytes) + " bytes";
        // writeAttributes passes these texts as C strings, which end at the first zero byte, so
        // the rest would be lost without notice. The object data has no such test because it is
        // sent with its length.
        if (text.text.find('\0') != std::string::npos)
            return std::string("the ") + text.name + " holds a zero byte";
    }
    if (record.data.size() > kMaxDataBytes)
        return "the object data is longer than " + std::to_string(kMaxDataBytes) + " bytes";
    // Fields that each keep their own limit can still be too long together, so the sum with the
    // fixed part of the message is checked as well.
    if (kObjectMessageFixedBytes + record.model.size() + record.description.size() + record.action.size() +
            record.data.size() >
        kMaxMessageBytes)
        return "the object is too large for the network messages";
    // Positions also travel as floats.
    const glm::dvec3& p = record.position;
    // A coordinate of 1e39 is a finite double but lies beyond the largest float, about 3.4e38, so
    // it has to be refused as well.
    if (!finite(p) || std::abs(p.x) > FLT_MAX || std::abs(p.y) > FLT_MAX || std::abs(p.z) > FLT_MAX)
        return "the position is not a finite number";
    const glm::vec3& axis = record.rotationAxis;
    const float angle = record.rotationAngle;
    // Positive infinity is the mark for Euler angles and passes. Negative infinity and NaN do not.
    const bool eulerAngles = std::isinf(angle) && angle > 0.0f;
    if (!std::isfinite(axis.x) || !std::isfinite(axis.y) || !std::isfinite(axis.z) ||
        (!std::isfinite(angle) && !eulerAngles))
        return "the rotation is not a finite number";
    return {};
}

// Sets the session's attributes for the add or change call that follows. The caller must have
// checked the session and validated the record.
void BuildManager::writeAttributes(const ObjectData& record)
{
    zk_int_set(session_, ZK_OBJECT_ID, record.id);
    zk_int_set(session_, ZK_OBJECT_TYPE, record.type);
    zk_double_set(session_, ZK_OBJECT_X, record.position.x);
    zk_double_set(session_, ZK_OBJECT_Y, record.position.y);
    zk_double_set(session_, ZK_OBJECT_Z, record.position.z);
    zk_float_set(session_, ZK_OBJECT_ROTATION_X, record.rotationAxis.x);
    zk_float_set(session_, ZK_OBJECT_ROTATION_Y, record.rotationAxis.y);
    zk_float_set(session_, ZK_OBJECT_ROTATION_Z, record.rotationAxis.z);
    zk_float_set(session_, ZK_OBJECT_ROTATION_ANGLE, record.rotationAngle);
    zk_string_set(session_, ZK_OBJECT_MODEL, record.model.c_str());
    zk_string_set(session_, ZK_OBJECT_DESCRIPTION, record.description.c_str());
    zk_string_set(session_, ZK_OBJECT_ACTION, record.action.c_str());
    zk_data_set(session_, ZK_OBJECT_DATA, static_cast<unsigned>(record.data.size()), record.data.data());
}

// Sends one entry if there is something to send: collect the editor's values, decide whether the
// object differs, validate, then add or change. A record refused here or not accepted for sending
// puts an existing object back to its original, while a new one stays as it is.
void BuildManager::uploadObject(Entry& entry)
{
    // Some kinds report a change whenever they have an editor, and an input
    // handler's edits (a path's points) are reported by nobody, with or
    // without a window; only a record that differs from the one selected
    // counts, so selecting and letting go sends nothing.
    const bool editorReported = entry.object->updateFromPropertyEditor(GUI_GetObjectProperties());
    if ((editorReported || entry.handlerEdited) && !entry.changed) {
        ObjectData now;
        entry.object->getObjectData(&now);
        entry.changed = !sameContent(now, entry.selectedRecord);
    }
    // Objects the server does not hold (the terrain, local ones) are never
    // sent as changes.
    if (!entry.isNew && (!entry.changed || !entry.object->inWorld()))
        return;
    // Read after the editor's values were taken over, so the record checked and sent includes
    // them.
    ObjectData record;
    entry.object->getObjectData(&record);
    const std::string name = entry.isNew ? "The new object" : "Object " + std::to_string(record.id);
    std::string refusal = validate(record);
    // Ownership matters only for existing objects, and it is looked at only when the record itself
    // is valid, so the message names the first reason found.
    if (refusal.empty() && !entry.isNew && record.owner != userId_ && !mayEditOthers_)
        refusal = "it belongs to another user";
    if (!refusal.empty()) {
        report(name + " was not sent: " + refusal);
        if (!entry.isNew) {
            restoreObject(entry.object);
            entry.changed = false;
        }
        return;
    }
    // Without a session the edit stays in place and the entry remains marked as changed.
    if (!session_)
        return;
    writeAttributes(record);
    if (entry.isNew) {
        // The waiting copy carries the reference number in its id field until the server gives the
        // real id. objectAddCallback finds it by that number, so each new object needs a number of
        // its own.
        ObjectData pending = record;
        pending.id = nextReference_++;
        pending.time = static_cast<int>(clock_(nullptr));
        pendingAdds_.push_back(pending);
        zk_int_set(session_, ZK_REFERENCE_NUMBER, pending.id);
        const int rc = zk_object_add(session_);
        if (rc != ZK_RC_SUCCESS) {
            // Takes off the record pushed just above, since no answer will come for a request that
            // was not sent.
            pendingAdds_.pop_back();
            report(name + " could not be sent (error " + std::to_string(rc) + ")");
        }
        return;
    }
    // Success here means only that the change went out; the server's verdict arrives in
    // objectChangeCallback.
    const int rc = zk_object_change(session_);
    if (rc != ZK_RC_SUCCESS) {
        report(name + " could not be sent (error " + std::to_string(rc) + ")");
        restoreObject(entry.object);
        entry.changed = false;
    }
}

void BuildManager::uploadSelection(CBuildSelection& selection)
{
    for (Entry& entry : selection.entries())
        uploadObject(entry);
}

void BuildManager::objectAddCallback(int result, int reference, int objectId, zk::IWorldObjects& world)
{
    // Answers are matched by reference number and not by order, so several additions can wait at
    // once. An answer without a waiting record is ignored.
    const auto found = std::find_if(pendingAdds_.begin(), pendingAdds_.end(),
                                    [&](const ObjectData& record) { return record.id == reference; });
    if (found == pendingAdds_.end())
        return;
    // Copied first, because erase() destroys the element that the iterator points to.
    const ObjectData record = *found;
    pendingAdds_.erase(found);
    if (result != ZK_RC_SUCCESS) {
        const std::string model = record.model.empty() ? "" : " " + record.model;
        report("The server refused the new object" + model + " (error " + std::to_string(result) + ")");
        return;
    }
    std::shared_ptr<BaseObject> object = world.createObjectForType(record.type);
    if (!object)
        return;
    // The world gets a fresh object made from the record as it was sent. If reference 7 was
    // waiting and the server answers with id 1234, the object is given 1234 before it is added to
    // the world.
    ObjectData made = record;
    made.id = objectId;
    object->setObjectData(made);
    object->setInWorld(true);
    world.addObject(object);
    object->load(false);
}

void BuildManager::objectChangeCallback(int result, int objectId, zk::IWorldObjects& world)
{
    const std::shared_ptr<BaseObject> object = world.findObject(objectId);
    // The object may have left the world since the change was sent; then there is nothing to put
    // back or reload.
    if (!object)
        return;
    if (result != ZK_RC_SUCCESS) {
        report("The server refused the change of object " + std::to_string(objectId) + " (error " +
               std::to_string(result) + "); it was put back");
        restoreObject(object);
        return;
    }
    object->load(false);
}

void BuildManager::objectDeleteCallback(int result, int objectId, zk::IWorldObjects& world)
{
    if (result != ZK_RC_SUCCESS) {
        report("The server refused to delete object " + std::to_string(objectId) + " (error " + std::to_string(result) +
               ")");
        return;
    }
    // Only the server's consent removes the object from the world, so a refused deletion needs no
    // repair.
    world.deleteObject(objectId);
}

void BuildManager::restoreObject(const std::shared_ptr<BaseObject>& object)
{
    // Without a saved original there is nothing to go back to, and an object that the world no
    // longer holds must not be revived.
    if (!object || !object->hasOriginalData() || !present(*object))
        return;
    const std::unique_ptr<ObjectData> original = object->takeOriginalData();
    applyRecord(*object, *original);
    // The original stays saved: the record now holds exactly its values.
    object->saveOriginalData();
    Entry* entry = nullptr;
    // If the object is still selected, its entry must follow to the restored position, or the two
    // would disagree at the next move.
    if (selection_.find(object, &entry))
        entry->position = original->position;
}

// --- drawing ----------------------------------------------------------------------------------

std::array<BuildManager::BoxVertex, BuildManager::kBoxVertexCount> BuildManager::selectionBoxVertices(bool bgra)
{
    // Four strips of four corners. Each strip draws three edges, and together they cover the
    // twelve edges of the unit cube once each: the first two take three edges each at z = 0 and z
    // = 1, the last two the remaining six.
    static constexpr float kCube[16][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {0, 0, 1},
                                           {0, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1},
                                           {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}};
    // Starts as zeros, and set() leaves the texture coordinates that way because the boxes are
    // drawn without a texture.
    std::array<BoxVertex, kBoxVertexCount> vertices{};
    const auto set = [bgra](BoxVertex& v, float x, float y, float z, unsigned char r, unsigned char g,
                            unsigned char b) {
        v.position[0] = x;
        v.position[1] = y;
        v.position[2] = z;
        // Red and blue change places for devices that expect BGRA. The yellow of the cube, 255,
        // 255, 0, is then stored as 0, 255, 255.
        v.colour[0] = bgra ? b : r;
        v.colour[1] = g;
        v.colour[2] = bgra ? r : b;
        v.colour[3] = 255;
    };
    for (int i = 0; i < kAxisFirstVertex; ++i)
        set(vertices[std::size_t(i)], kCube[i][0], kCube[i][1], kCube[i][2], 255, 255, 0);
    // Three lines from the origin follow the cube, two vertices each: x in red, y in green, z in
    // blue. drawAxes in renderSelectionBoxes relies on this order and spacing.
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 end(0.0f);
        end[axis] = kAxisLength;
        const unsigned char r = axis == 0 ? 255 : 0, g = axis == 1 ? 255 : 0, b = axis == 2 ? 255 : 0;
        const std::size_t first = std::size_t(kAxisFirstVertex + 2 * axis);
        set(vertices[first], 0, 0, 0, r, g, b);
        set(vertices[first + 1], end.x, end.y, end.z, r, g, b);
    }
    return vertices;
}

bool BuildManager::setupVertices()
{
    // The buffer is made on first use and then kept. If creation fails the pointer stays null, and
    // the next call tries again.
    if (boxVertices_)
        return true;
    if (!device_)
        return false;
    using zkdeviceinterface::Device;
    const auto vertices = selectionBoxVertices(
        device_->getDeviceCaps().has(zkdeviceinterface::DeviceCaps::BGRA_VERTEX_COLORS));
    // Three floats, four colour bytes and two floats make 12 + 4 + 8 = 24 bytes. Padding or a new
    // member would shift what the device reads.
    static_assert(sizeof(BoxVertex) == 24, "the box vertex format is 24 bytes");
    boxVertices_.reset(device_->createVertexBuffer(sizeof(vertices), Device::VF_V3F_C4UB_T2F, 0, vertices.data()));
    return boxVertices_ != nullptr;
}

void BuildManager::renderNewObjects()
{
    // New objects are not part of the world, so they have to be drawn from the selection.
    for (const Entry& entry : selection_.entries())
        if (entry.isNew)
            entry.object->renderDesignMode();
}

void BuildManager::renderSelectionBoxes()
{
    using zkdeviceinterface::Device;
    if (selection_.empty() || !device_)
        return;
    // A true result from bindVertexBuffer is treated as failure. The depth mode is set here as at
    // the normal end, so that both ways out leave the same state.
    if (!setupVertices() || device_->bindVertexBuffer(boxVertices_.get(), Device::VF_V3F_C4UB_T2F)) {
        device_->setDepthMode(true, true);
        return;
    }
    const auto drawAxes = [this] {
        for (int line = 0; line < 3; ++line)
            device_->drawPrimitive(Device::PT_LINES, kAxisFirstVertex + 2 * line, 2);
    };
    for (const Entry& entry : selection_.entries()) {
        const BaseObject::BoundingBox box = entry.object->boundingBox();
        device_->setRenderMode(Device::RM_VERTEXCOLOR);
        device_->setTexture(nullptr, Device::UNIT_COLOR);
        device_->setTexture(nullptr, Device::UNIT_MASK);
        device_->setDepthMode(false, true);
        const glm::dmat4 world = entry.object->getWorldMatrix();
        // Read from right to left: the unit cube is scaled to the box's size, moved to its lowest
        // corner, then placed by the object's matrix. For a box from (-1, 0, -1) to (1, 3, 1) the
        // scale is (2, 3, 2), and the cube corner (1, 1, 1) lands on (1, 3, 1).
        const glm::dmat4 cube = glm::scale(glm::translate(world, glm::dvec3(box.minimum)),
                                           glm::dvec3(box.maximum - box.minimum));
        device_->setWorldMatrix(cube);
        for (int strip = 0; strip < 4; ++strip)
            device_->drawPrimitive(Device::PT_LINE_STRIP, 4 * strip, 4);
        // The axes use the object's matrix without the box's scale; otherwise their length would
        // change with the size of the object.
        device_->setWorldMatrix(world);
        if (selection_.count() == 1)
            drawAxes();
    }
    // Several objects share one set of axes at the pivot, turned by the pivot's rotation, in place
    // of one set for each object.
    if (selection_.count() > 1) {
        device_->setWorldMatrix(glm::translate(glm::dmat4(1.0), selection_.pivotPosition()) *
                                glm::mat4_cast(glm::dquat(selection_.pivotRotation())));
        drawAxes();
    }
    device_->setDepthMode(true, true);
}
