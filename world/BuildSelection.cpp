// The building tools' selection and its pivot maths.

#include "world/BuildSelection.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/geometric.hpp>

#include "objects/BaseObject.h"

namespace {

// v + 2w(u x v) + 2u x (u x v), in the precision of its arguments.
template <typename Q, typename V>
V turnVector(const Q& q, const V& v)
{
    using T = typename V::value_type;
    const V u(q.x, q.y, q.z);
    const V uv = glm::cross(u, v);
    // For a quarter turn about z, q has w = 0.7071 and u = (0, 0, 0.7071). With v = (1, 0, 0), uv
    // is (0, 0.7071, 0), the second term adds (0, 1, 0) and the third (-1, 0, 0), which gives (0,
    // 1, 0).
    return v + T(2) * q.w * uv + T(2) * glm::cross(u, uv);
}

} // namespace

// Members are initialised in the order the header declares them, so position reads the parameter
// before the move empties it. Declaring object ahead of position would break that.
CBuildSelection::CSelectedObject::CSelectedObject(std::shared_ptr<zkobjects::BaseObject> object, bool isNew)
    : isNew(isNew), position(object ? object->position() : glm::dvec3(0.0)), object(std::move(object))
{
    // The plain name means the parameter, which has been moved from by now; only this->object
    // holds the pointer.
    if (this->object)
        this->object->getObjectData(&selectedRecord);
}

CBuildSelection::CBuildSelection(zkobjects::IObjectFactory* factory) : factory_(factory) {}

void CBuildSelection::add(std::shared_ptr<zkobjects::BaseObject> object)
{
    if (!object || contains(object))
        return;
    entries_.emplace_back(std::move(object), false);
    recalculatePivot();
}

void CBuildSelection::appendNew(std::shared_ptr<zkobjects::BaseObject> object)
{
    if (!object || contains(object))
        return;
    // Until a recalculation follows, rotate and alignToGrid work with the earlier pivot, so a
    // caller that appends a group recalculates once at its end.
    entries_.emplace_back(std::move(object), true);
}

void CBuildSelection::remove(const std::shared_ptr<zkobjects::BaseObject>& object)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const CSelectedObject& entry) { return entry.object == object; });
    if (found == entries_.end())
        return;
    entries_.erase(found);
    recalculatePivot();
}

bool CBuildSelection::contains(const std::shared_ptr<zkobjects::BaseObject>& object) const
{
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const CSelectedObject& entry) { return entry.object == object; });
}

// The entry pointer leads into the list and stays valid while others are added or removed, until
// its own entry goes. On a miss, *entry is left untouched.
bool CBuildSelection::find(const std::shared_ptr<zkobjects::BaseObject>& object, CSelectedObject** entry)
{
    for (CSelectedObject& candidate : entries_) {
        if (candidate.object == object) {
            if (entry)
                *entry = &candidate;
            return true;
        }
    }
    return false;
}

void CBuildSelection::clear()
{
    entries_.clear();
}

std::shared_ptr<zkobjects::BaseObject> CBuildSelection::firstObject() const
{
    return entries_.empty() ? nullptr : entries_.front().object;
}

std::shared_ptr<zkobjects::BaseObject> CBuildSelection::lastObject() const
{
    return entries_.empty() ? nullptr : entries_.back().object;
}

void CBuildSelection::recalculatePivot()
{
    // The last pivot survives an emptied selection, and front() and back() below need an entry.
    if (entries_.empty())
        return;
    glm::dvec3 low = entries_.front().position;
    glm::dvec3 high = low;
    for (const CSelectedObject& entry : entries_) {
        low = glm::min(low, entry.position);
        high = glm::max(high, entry.position);
    }
    // The middle of the extremes, not the average: x values of 0, 1 and 10 give 5.
    pivotPosition_ = (low + high) / 2.0;
    pivotRotation_ = entries_.back().object->rotation();
}

void CBuildSelection::beginEdit(CSelectedObject& entry)
{
    // Tested before the flag is set: a save at a later edit would take the already edited state
    // for the original.
    if (!entry.changed)
        entry.object->saveOriginalData();
    entry.changed = true;
}

void CBuildSelection::move(double dx, double dy, double dz)
{
    const glm::dvec3 step(dx, dy, dz);
    for (CSelectedObject& entry : entries_) {
        beginEdit(entry);
        entry.position += step;
        zkobjects::BaseObject::ObjectData record;
        // The current record is read first so that the fields not assigned here go back unchanged.
        entry.object->getObjectData(&record);
        record.position = entry.position;
        record.time = now();
        entry.object->setObjectData(record);
        entry.object->update();
    }
    // Besides following the step, this takes the pivot's rotation afresh from the last object,
    // replacing what rotate accumulated.
    recalculatePivot();
}

glm::vec3 CBuildSelection::rotateVector(const glm::quat& q, const glm::vec3& v)
{
    return turnVector(q, v);
}

void CBuildSelection::axisAngle(const glm::quat& q, glm::vec3* axis, float* angle)
{
    // The vector part's own length is sin(angle / 2) without the rounding of
    // sqrt(1 - w * w), so small turns keep a unit axis and their exact angle;
    // atan2 never gives NaN for a w just beyond 1.
    const glm::vec3 vector(q.x, q.y, q.z);
    // A quarter turn has sine and w both 0.7071, so the angle is 2 * atan2(0.7071, 0.7071) =
    // 1.5708. The identity has sine 0 and yields a zero axis with angle 0, without a division by
    // zero.
    const float sine = glm::length(vector);
    *axis = sine > 0.0f ? vector / sine : vector;
    *angle = 2.0f * std::atan2(sine, q.w);
}

void CBuildSelection::rotate(float x, float y, float z, float degrees)
{
    if (entries_.empty())
        return;
    // The turned axis is not normalised, so (x, y, z) should have unit length for the turn to be a
    // pure rotation.
    const glm::vec3 axis = rotateVector(pivotRotation_, glm::vec3(x, y, z));
    const float half = degrees * kDegreesToRadians * 0.5f;
    const glm::quat turn(std::cos(half), axis * std::sin(half));
    const glm::dquat turnDouble(turn);
    for (CSelectedObject& entry : entries_) {
        beginEdit(entry);
        // With the pivot at (10, 0, 0), an object at (12, 0, 0) has the offset (2, 0, 0); 90
        // degrees about z carries it to (10, 2, 0). Doubles keep large coordinates precise.
        entry.position = pivotPosition_ + turnVector(turnDouble, entry.position - pivotPosition_);
        // Multiplying on the left applies the turn after the object's own rotation, about the axis
        // already turned out of the pivot's frame.
        glm::quat rotation = turn * entry.object->rotation();
        const float length = glm::length(rotation);
        // axisAngle needs a unit quaternion; a zero one becomes the identity.
        rotation = length > 0.0f ? rotation / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        zkobjects::BaseObject::ObjectData record;
        entry.object->getObjectData(&record);
        record.position = entry.position;
        axisAngle(rotation, &record.rotationAxis, &record.rotationAngle);
        entry.object->setObjectData(record);
        entry.object->updateRotation();
        entry.object->update();
    }
    // The pivot is not recalculated here: its position stays fixed, so successive turns share one
    // centre even where the box around the objects has changed.
    pivotRotation_ = turn * pivotRotation_;
}

void CBuildSelection::alignToGrid()
{
    // For c = 1.23, 24.6 rounds to 25, giving 1.25 and an offset of 0.02.
    const auto offset = [](double c) { return std::round(c * kGridDivisions) / kGridDivisions - c; };
    // One common step keeps the objects' spacing, so single objects may still lie off the grid.
    move(offset(pivotPosition_.x), offset(pivotPosition_.y), offset(pivotPosition_.z));
}

void CBuildSelection::resetRotation()
{
    for (CSelectedObject& entry : entries_) {
        beginEdit(entry);
        zkobjects::BaseObject::ObjectData record;
        entry.object->getObjectData(&record);
        // A zero axis with angle 0 is also what axisAngle yields for the identity.
        record.rotationAxis = glm::vec3(0.0f);
        record.rotationAngle = 0.0f;
        entry.object->setObjectData(record);
        entry.object->updateRotation();
        entry.object->update();
    }
}

void CBuildSelection::liveUpdate(zk::IObjectProperties* properties)
{
    for (CSelectedObject& entry : entries_)
        entry.object->liveUpdatePropertyEditor(properties);
}

CBuildSelection CBuildSelection::createDuplicate(int owner) const
{
    CBuildSelection copy(factory_);
    copy.clock_ = clock_;
    if (!factory_)
        return copy;
    for (const CSelectedObject& entry : entries_) {
        zkobjects::BaseObject::ObjectData original;
        entry.object->getObjectData(&original);
        std::shared_ptr<zkobjects::BaseObject> object = factory_->createObjectForType(original.type);
        // A type the factory cannot make is left out, so the copy may hold fewer entries.
        if (!object)
            continue;
        zkobjects::BaseObject::ObjectData record;
        // Starting from the new object's own record leaves the fields not copied below at its
        // values.
        object->getObjectData(&record);
        record.type = original.type;
        record.position = original.position;
        record.rotationAxis = original.rotationAxis;
        record.rotationAngle = original.rotationAngle;
        record.model = original.model;
        record.description = original.description;
        record.action = original.action;
        record.data = original.data;
        record.time = now();
        record.owner = owner;
        object->setObjectData(record);
        object->setInWorld(false);
        object->load(true);
        // Added last, since the entry's constructor takes its position and selectedRecord from the
        // filled object.
        copy.entries_.emplace_back(object, true);
    }
    copy.recalculatePivot();
    return copy;
}

bool CBuildSelection::replaceObject(const std::shared_ptr<zkobjects::BaseObject>& old,
                                    std::shared_ptr<zkobjects::BaseObject> replacement)
{
    CSelectedObject* entry = nullptr;
    if (!replacement || !find(old, &entry))
        return false;
    entry->object = std::move(replacement);
    // Later comparisons must run against the replacement's record, not the old object's.
    entry->object->getObjectData(&entry->selectedRecord);
    return true;
}

glm::vec3 CBuildSelection::findNearestObjectAxis(const glm::quat& rotation, const glm::vec3& direction)
{
    static const std::array<glm::vec3, 6> kAxes{glm::vec3(1, 0, 0),  glm::vec3(0, 1, 0),  glm::vec3(0, 0, 1),
                                                glm::vec3(-1, 0, 0), glm::vec3(0, -1, 0), glm::vec3(0, 0, -1)};
    const float length = glm::length(direction);
    // At length 2, a unit axis along the direction is 1 away, a perpendicular one 2.236 and an
    // opposite one 3, so the nearest axis is the best aligned.
    const glm::vec3 target = length > 0.0f ? direction / length * 2.0f : glm::vec3(0.0f);
    float best = kNoAxisDistance;
    glm::vec3 nearest(0.0f);
    for (const glm::vec3& axis : kAxes) {
        const glm::vec3 turned = rotateVector(rotation, axis);
        const float distance = glm::length(turned - target);
        // Strictly less, so a tie keeps the earlier axis: without rotation, the direction (1, 1,
        // 0) gives +x.
        if (distance < best) {
            best = distance;
            nearest = turned;
        }
    }
    return nearest;
}
