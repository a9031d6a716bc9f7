/*
 * Runs the life of a placed object that shows a model: loading, drawing, input, action triggers,
 * animation and property editing. load() clears the old state and requests the model; the
 * download's result comes back through modelDownloaded() or modelDownloadFailed(), and both swap
 * the mesh in setMesh(). Events such as a click or a bump then run the action text through
 * handleActionTrigger(), which needs a mesh. mutex_ guards the mesh, transform and animation
 * state, lightMutex_ orders changes of the light, and sceneMutex_ guards the scene handle. Where
 * lightMutex_ and mutex_ are both needed, lightMutex_ is taken first.
 */
#include "objects/StandardObject.h"

#include <algorithm>
#include <cmath>

#include "engine/formats/MD5AnimationLoader.h"
#include "engine/md5/MD5Mesh.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/ArchiveReader.h"
#include "objectpath/ObjectPath.h"
#include "objects/ModelDownloadHandler.h"
#include "objects/StandardObjectServices.h"
#include "objects/UserContext.h"
#include "objects/sounds/ObjectSoundSlot.h"

namespace zkobjects {

namespace {

// Texture coordinates are floats 6 and 7 of a vertex, so a vertex needs at least 8 floats to have
// them.
constexpr int kFloatsBeforeTexCoord = 6;
constexpr int kMinimumFloatsPerVertex = 8;
// Animation archives inflate under this cap (they come from world servers).
constexpr std::uint64_t kMaxAnimationBytes = 32ull * 1024 * 1024;

// Reads triangle t of a mesh as three vertex numbers: through the index
// list when the mesh has one, else vertices 3t, 3t + 1 and 3t + 2.
bool triangleVertices(const CMesh& mesh, int triangle, unsigned int out[3])
{
    if (triangle < 0)
        return false;
    const unsigned int vertexCount = mesh.getVertexCount();
    const unsigned int indexCount = mesh.getIndexCount();
    const std::uint16_t* indices = mesh.getIndices();
    const auto t = static_cast<unsigned int>(triangle);
    if (indexCount > 0 && indices) {
        // Integer division drops an incomplete last triangle: 7 indices make 2 triangles, so only
        // t = 0 and t = 1 pass.
        if (t >= indexCount / 3)
            return false;
        for (int i = 0; i < 3; ++i)
            out[i] = indices[3 * t + i];
    } else {
        if (t >= vertexCount / 3)
            return false;
        for (unsigned int i = 0; i < 3; ++i)
            out[i] = 3 * t + i;
    }
    // Index values come from the mesh data and may point past its vertices; after this check the
    // caller can use them to address the vertex buffer.
    return out[0] < vertexCount && out[1] < vertexCount && out[2] < vertexCount;
}

} // namespace

// The building tools' position and rotation edits.
class StandardObject::EditorCallbacks final : public zk::IStandardObjectEditor::Callbacks {
public:
    // Held weakly, so an open editor does not keep the object alive; an edit that arrives after
    // its end does nothing.
    explicit EditorCallbacks(std::weak_ptr<StandardObject> object) : object_(std::move(object)) {}

    void setPosition(double x, double y, double z) override
    {
        if (auto object = object_.lock()) {
            ZKMutex::Lock lock(object->mutex_);
            object->BaseObject::setPosition(glm::dvec3(x, y, z));
            object->internalUpdateRigidBody();
        }
    }

    void setRotation(double x, double y, double z, double w) override
    {
        if (auto object = object_.lock()) {
            ZKMutex::Lock lock(object->mutex_);
            // The glm constructor takes w first, while the callback receives it last.
            object->rotation_ = glm::quat(static_cast<float>(w), static_cast<float>(x), static_cast<float>(y),
                                          static_cast<float>(z));
            object->internalUpdateRigidBody();
        }
    }

private:
    std::weak_ptr<StandardObject> object_;
};

StandardObject::StandardObject(StandardObjectServices* services)
    : BaseObject(services), sound_(std::make_unique<ObjectSoundSlot>())
{
    // The data is read, changed and written back whole, so that only the type differs from what
    // the base class set up.
    ObjectData data;
    getObjectData(&data);
    data.type = OBJECT_TYPE_STANDARD;
    setObjectData(data);
}

// Takes the object out of the name registry before any part is dismantled, so a lookup by name
// cannot find it half destroyed. The parts are moved out under the locks, and the mesh and the
// body are disposed of after both are released.
StandardObject::~StandardObject()
{
    sound_->stop();
    unregisterName();
    std::unique_ptr<CollisionBody> body;
    std::unique_ptr<CMesh> mesh;
    {
        ZKMutex::Lock lightLock(lightMutex_);
        std::unique_ptr<zk::engine::Light> light;
        {
            ZKMutex::Lock lock(mutex_);
            body = std::move(collision_);
            light = takeLightLocked();
            animationManager_.reset();
            mesh = std::move(mesh_);
        }
        // The world's lights mutex is taken only now, without the object's.
        dropLight(std::move(light));
    }
    // Once the services are gone the mesh stays in the local pointer and is destroyed when the
    // destructor returns.
    if (servicesAlive())
        services()->deleteMeshOnRenderThread(std::move(mesh));
    releaseCollisionBody(std::move(body));
}

// Gives null, not an exception, when no shared pointer owns the object, because weak_from_this()
// yields an empty pointer where shared_from_this() throws.
std::shared_ptr<StandardObject> StandardObject::sharedStandardObject()
{
    return std::static_pointer_cast<StandardObject>(weak_from_this().lock());
}

std::string StandardObject::name() const
{
    ZKMutex::Lock lock(mutex_);
    return name_;
}

void StandardObject::setName(const std::string& name)
{
    ZKMutex::Lock lock(mutex_);
    name_ = name;
}

bool StandardObject::hasMesh() const
{
    ZKMutex::Lock lock(mutex_);
    return mesh_ != nullptr;
}

void StandardObject::unregisterName()
{
    if (!servicesAlive())
        return;
    // name() takes and releases mutex_ by itself, so this method does not hold it while it waits
    // for the registry's lock.
    const std::string registered = name();
    if (registered.empty())
        return;
    zk::UserContext* context = services()->getUserContext(owner());
    if (!context)
        return;
    ZKMutex::Lock lock(context->getNamedObjectsMutex());
    // Every registration goes: a pointer left behind would outlive the object.
    while (context->removeNamedObject(registered, this)) {
    }
}

// The caller holds mutex_. The light is unlinked from the object here and must go to dropLight()
// once that lock is released.
std::unique_ptr<zk::engine::Light> StandardObject::takeLightLocked()
{
    return std::move(light_);
}

// The world forgets the light while it still exists; the parameter owns it and destroys it after
// the removal.
void StandardObject::dropLight(std::unique_ptr<zk::engine::Light> light)
{
    if (light && servicesAlive())
        services()->removeLight(light.get());
}

// Returns the object to its unscaled, unanimated, unlit state and then requests the model. The old
// mesh is not touched here: it stays in place until setMesh() replaces it when the download ends.
// With no services or no object path, nothing is requested and that mesh remains.
void StandardObject::load(bool select)
{
    std::unique_ptr<CollisionBody> oldBody;
    std::unique_ptr<zk::engine::Light> oldLight;
    // The sound of the old action text ends with it.
    sound_->stop();
    // A model that failed before left the object non-solid (its fallback
    // body only bumps); the model loaded now decides afresh.
    solid_ = true;
    {
        ZKMutex::Lock lock(mutex_);
        updateRotation();
        scale_ = glm::vec3(1.0f);
        commandScale_ = glm::vec3(1.0f);
        shear_ = ShearValues{};
        worldMatrix_ = createObjectTransform(shear_, glm::dvec3(1.0), glm::dquat(rotation_), position(), false,
                                             viewYawRadians());
    }
    unregisterName();
    {
        ZKMutex::Lock lightLock(lightMutex_);
        {
            ZKMutex::Lock lock(mutex_);
            // Only moved out here; the body is released further down, when neither lock is held.
            oldBody = std::move(collision_);
            visibilityRange_ = kDefaultVisibilityRange;
            animationManager_.reset();
            oldLight = takeLightLocked();
            updateRotation();
        }
        dropLight(std::move(oldLight));
    }
    releaseCollisionBody(std::move(oldBody));

    // Throws std::bad_weak_ptr when nobody holds the object any more.
    std::weak_ptr<StandardObject> self = std::static_pointer_cast<StandardObject>(shared_from_this());
    if (servicesAlive()) {
        // The handler gets a weak pointer, so a pending download does not prolong the object's
        // life.
        if (ObjectPath* objectPath = services()->getObjectPath())
            objectPath->downloadModel(model(), std::make_unique<ModelDownloadHandler>(self, select, modelRequestsOut_));
    }
}

bool StandardObject::modelInMemoryCache(const std::string& localPath)
{
    return services() && services()->inMemoryCacheExistsForPath(localPath);
}

// The order matters. The mesh must be set before the "create" trigger, which does nothing without
// one. Selection comes last because selected() discards the animators that the "create" commands
// may have set.
void StandardObject::modelDownloaded(const std::string& localPath, bool select)
{
    if (!services())
        return;
    // The format is taken from the model's name, not from the local file's path.
    const std::string ending = afterLast(model(), '.');
    setMesh(services()->createMeshFromFile(localPath, ending));
    loadedMesh();
    handleActionTrigger("create", EventOrigin());
    if (select)
        selected(glm::vec3(0.0f));
}

// A null mesh makes the object draw the placeholder. No "create" trigger runs, but a requested
// selection still takes place.
void StandardObject::modelDownloadFailed(bool select)
{
    setMesh(nullptr);
    if (select)
        selected(glm::vec3(0.0f));
}

// More than a getter: it advances the animation to the current time of day and stores the animated
// rotation in rotation_, where later readers find it. The animated offset is only added to the
// returned matrix; the stored position does not change.
glm::dmat4 StandardObject::getWorldMatrix()
{
    ZKMutex::Lock lock(mutex_);
    glm::vec3 offset(0.0f);
    if (animationManager_) {
        animationManager_->update(timeOfDaySeconds());
        offset = animationManager_->getOffset();
        rotation_ = animationManager_->getRotation().toGlm();
    }
    // An object without a mesh counts as facing the viewer.
    const bool facing = !mesh_ || mesh_->isFacer();
    return createObjectTransform(shear_, glm::dvec3(scale_), glm::dquat(rotation_), position() + glm::dvec3(offset),
                                 facing, viewYawRadians());
}

void StandardObject::render()
{
    // Held for the whole draw, so setMesh() on another thread cannot take the mesh away in the
    // middle of it.
    ZKMutex::Lock lock(mutex_);
    zkdeviceinterface::Device* device = servicesAlive() ? services()->getGraphicsDevice() : nullptr;
    if (!device)
        return;
    if (mesh_) {
        device->setWorldMatrix(worldMatrix_);
        mesh_->render();
        return;
    }
    device->setWorldMatrix(placeholderMatrix());
    if (CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(device))
        placeholder->render();
}

void StandardObject::renderDesignMode()
{
    ZKMutex::Lock lock(mutex_);
    internalUpdateRigidBody();
    zkdeviceinterface::Device* device = servicesAlive() ? services()->getGraphicsDevice() : nullptr;
    if (!device)
        return;
    if (mesh_) {
        device->setWorldMatrix(worldMatrix_);
        mesh_->renderDesignMode();
        return;
    }
    device->setWorldMatrix(placeholderMatrix());
    if (CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(device))
        placeholder->renderDesignMode();
}

// Takes no lock of its own; boundingBox() holds mutex_ around the call.
BaseObject::BoundingBox StandardObject::internalBoundingBox() const
{
    return mesh_ ? mesh_->boundingBox() : BaseObject::boundingBox();
}

BaseObject::BoundingBox StandardObject::boundingBox() const
{
    ZKMutex::Lock lock(mutex_);
    return internalBoundingBox();
}

void StandardObject::setupPropertyEditor(zk::IObjectProperties* properties)
{
    if (!properties || properties->getEditorType() != zk::OBJECT_EDITOR_STANDARD)
        return;
    zk::IStandardObjectEditor* editor = properties->getStandardObjectEditor();
    if (!editor)
        return;
    std::weak_ptr<StandardObject> self = std::static_pointer_cast<StandardObject>(shared_from_this());
    ObjectData data;
    getObjectData(&data);
    // The rotation is copied under the lock and the editor is called without it, since the
    // editor's callbacks take mutex_ themselves.
    glm::quat rotation;
    {
        ZKMutex::Lock lock(mutex_);
        rotation = rotation_;
    }
    editor->setModel(data.model);
    editor->setDescription(data.description);
    editor->setAction(data.action);
    editor->setOwner(data.owner);
    editor->setBuildDate(static_cast<std::int64_t>(data.time));
    editor->setPosition(data.position.x, data.position.y, data.position.z);
    editor->setRotation(rotation.x, rotation.y, rotation.z, rotation.w);
    // Installed after the initial values are filled in; from then on position and rotation edits
    // go straight to the object.
    editor->setCallbackHandler(std::make_unique<EditorCallbacks>(self));
}

// Refreshes only position and rotation, so that model, description and action text typed but not
// yet applied are not overwritten.
void StandardObject::liveUpdatePropertyEditor(zk::IObjectProperties* properties)
{
    if (!properties || properties->getEditorType() != zk::OBJECT_EDITOR_STANDARD)
        return;
    zk::IStandardObjectEditor* editor = properties->getStandardObjectEditor();
    if (!editor)
        return;
    const glm::dvec3 p = position();
    glm::quat rotation;
    {
        ZKMutex::Lock lock(mutex_);
        rotation = rotation_;
    }
    editor->setPosition(p.x, p.y, p.z);
    editor->setRotation(rotation.x, rotation.y, rotation.z, rotation.w);
}

// Takes over text fields only, as position and rotation arrive through EditorCallbacks. The result
// is true only if a field really differs, so applying an unchanged form neither saves original
// data nor writes the object.
bool StandardObject::updateFromPropertyEditor(zk::IObjectProperties* properties)
{
    if (!properties)
        return false;
    ObjectData data;
    getObjectData(&data);
    const int editorType = properties->getEditorType();
    bool changed = false;
    if (editorType == zk::OBJECT_EDITOR_STANDARD) {
        zk::IStandardObjectEditor* editor = properties->getStandardObjectEditor();
        if (!editor)
            return false;
        const std::string model = editor->getModel();
        const std::string description = editor->getDescription();
        const std::string action = editor->getAction();
        if (model == data.model && description == data.description && action == data.action)
            return false;
        data.model = model;
        data.description = description;
        data.action = action;
        changed = true;
    } else if (editorType == zk::OBJECT_EDITOR_MULTI_STANDARD) {
        zk::IMultiStandardObjectEditor* editor = properties->getMultiStandardObjectEditor();
        if (!editor)
            return false;
        // With several objects selected, a field counts only if it is enabled and differs from
        // this object's own text. If only the action is enabled and it already matches, changed
        // stays false.
        const auto take = [&](bool enabled, std::string text, std::string& field) {
            if (enabled && text != field) {
                field = std::move(text);
                changed = true;
            }
        };
        take(editor->getModelEnabled(), editor->getModel(), data.model);
        take(editor->getDescriptionEnabled(), editor->getDescription(), data.description);
        take(editor->getActionEnabled(), editor->getAction(), data.action);
    }
    if (!changed)
        return false;
    // Must come before setObjectData() replaces the data. Original data saved by an earlier edit
    // is kept, so a series of edits does not overwrite it.
    if (!hasOriginalData())
        saveOriginalData();
    setObjectData(data);
    return true;
}

glm::vec3 StandardObject::update()
{
    ZKMutex::Lock lock(mutex_);
    updateRotation();
    return internalUpdateRigidBody();
}

// The caller holds mutex_ and keeps it while using the result. Groups are searched in order, so
// with two interactive surfaces the lower group gets all mouse input, whichever triangle was hit.
zk::engine::ITextureMouseHandler* StandardObject::firstMouseHandlerLocked() const
{
    if (!mesh_)
        return nullptr;
    const unsigned int groups = mesh_->getGroupCount();
    for (unsigned int i = 0; i < groups; ++i) {
        const CMesh::TexturePtr texture = mesh_->getTexture(i);
        if (texture) {
            if (zk::engine::ITextureMouseHandler* handler = texture->getMouseHandler())
                return handler;
        }
    }
    return nullptr;
}

// Runs the "activate" trigger unless a texture takes mouse input. The lock covers only that test
// and is released before the action runs, because hasMesh() and other methods reached from there
// lock it again.
void StandardObject::activated(const glm::vec3& /*hitPoint*/, const EventOrigin& origin)
{
    {
        ZKMutex::Lock lock(mutex_);
        // The click belongs to an interactive surface of the model.
        if (firstMouseHandlerLocked())
            return;
    }
    handleActionTrigger("activate", origin);
}

void StandardObject::mouseClick(const glm::vec3& hitPoint, int triangleIndex, int button, bool down)
{
    ZKMutex::Lock lock(mutex_);
    if (zk::engine::ITextureMouseHandler* handler = firstMouseHandlerLocked()) {
        // The hit point in the world becomes a position on the texture. If it cannot be computed,
        // the handler still gets the event, at (0, 0).
        const glm::vec3 uv = texCoordLocked(triangleIndex, hitPoint);
        handler->click(button, 1, down, uv.x, uv.y);
    }
}

void StandardObject::mouseMoved(const glm::vec3& hitPoint, int triangleIndex)
{
    ZKMutex::Lock lock(mutex_);
    if (zk::engine::ITextureMouseHandler* handler = firstMouseHandlerLocked()) {
        const glm::vec3 uv = texCoordLocked(triangleIndex, hitPoint);
        handler->move(uv.x, uv.y);
    }
}

void StandardObject::mouseWheel(const glm::vec3& hitPoint, int triangleIndex, int deltaX, int deltaY)
{
    ZKMutex::Lock lock(mutex_);
    if (zk::engine::ITextureMouseHandler* handler = firstMouseHandlerLocked()) {
        const glm::vec3 uv = texCoordLocked(triangleIndex, hitPoint);
        handler->wheel(uv.x, uv.y, deltaX, deltaY);
    }
}

bool StandardObject::acceptsKeyboardFocus() const
{
    ZKMutex::Lock lock(mutex_);
    if (!mesh_)
        return false;
    const unsigned int groups = mesh_->getGroupCount();
    for (unsigned int i = 0; i < groups; ++i) {
        // The first group that has a texture decides; later groups are not asked.
        if (const CMesh::TexturePtr texture = mesh_->getTexture(i))
            return texture->acceptsKeyboardFocus();
    }
    return false;
}

void StandardObject::handleKeyEvent(const zk::engine::KeyEvent& event)
{
    ZKMutex::Lock lock(mutex_);
    if (!mesh_)
        return;
    const unsigned int groups = mesh_->getGroupCount();
    for (unsigned int i = 0; i < groups; ++i) {
        const CMesh::TexturePtr texture = mesh_->getTexture(i);
        if (texture && texture->acceptsKeyboardFocus()) {
            // A texture that accepts focus but has no handler is passed over. The event goes to
            // one handler at most.
            if (zk::engine::ITextureKeyboardHandler* handler = texture->getKeyboardHandler()) {
                handler->handleKeyEvent(event);
                return;
            }
        }
    }
}

void StandardObject::notifyBump(const EventOrigin& origin, bool begin)
{
    const int objectId = id();
    // Only local bumps of objects with a nonzero id are reported. A bump that came from elsewhere
    // is not sent out again, or it would be echoed back.
    if (objectId != 0 && !origin.remote && servicesAlive())
        services()->sendObjectBump(objectId, begin);
}

void StandardObject::bumpBegin(const EventOrigin& origin)
{
    notifyBump(origin, true);
    handleActionTrigger("bump", origin);
}

void StandardObject::bumpEnd(const EventOrigin& origin)
{
    notifyBump(origin, false);
    handleActionTrigger("bumpend", origin);
}

// Discards the animators so that the object stands still while it is being edited; deselected()
// runs "create" again, which lets the action text set them up anew.
void StandardObject::selected(const glm::vec3& /*hitPoint*/)
{
    ZKMutex::Lock lock(mutex_);
    animationManager_.reset();
    updateRotation();
    internalUpdateRigidBody();
}

void StandardObject::deselected()
{
    // Solidity is restored before "create" runs, so a command in the action text can still change
    // it afterwards.
    solid_ = true;
    {
        ZKMutex::Lock lock(mutex_);
        updateSolidFilterLocked();
    }
    handleActionTrigger("create", EventOrigin());
}

bool StandardObject::isVisible(const zkmath::Frustum& frustum) const
{
    ZKMutex::Lock lock(mutex_);
    return isVisibleLocked(frustum);
}

bool StandardObject::isVisibleLocked(const zkmath::Frustum& frustum) const
{
    // Tests the bounding sphere where the animation last put it; unlike getWorldMatrix(), this
    // does not advance the animation. The caller holds mutex_.
    glm::vec3 centre(position());
    if (animationManager_)
        centre += animationManager_->getOffset();
    return frustum.isSphereInFrustum(centre, radius_);
}

// Swaps the mesh and resets shear and scale, which belonged to the old model's commands. A null
// mesh is valid and gives the object the fixed radius for a missing model. The old mesh leaves the
// lock before it is handed to the render thread for deletion.
void StandardObject::setMesh(std::unique_ptr<CMesh> mesh)
{
    std::unique_ptr<CMesh> old;
    {
        ZKMutex::Lock lock(mutex_);
        old = std::move(mesh_);
        mesh_ = std::move(mesh);
        shear_ = ShearValues{};
        scale_ = glm::vec3(1.0f);
        commandScale_ = glm::vec3(1.0f);
        if (mesh_) {
            recalculateRadius();
            transparent_ = mesh_->hasTransparentParts();
        } else {
            radius_ = kNoModelRadius;
        }
        setupRigidBody(false);
    }
    if (old && servicesAlive())
        services()->deleteMeshOnRenderThread(std::move(old));
    // Called without mutex_, which it takes itself; the scene has to learn the new radius and
    // layer.
    updateSceneHandle();
}

void StandardObject::addToScene(zk::Scene* scene)
{
    ZKMutex::Lock lock(sceneMutex_);
    BaseObject::addToScene(scene);
}

// Copies the values under mutex_, releases it and only then takes sceneMutex_, so the two are not
// nested here. An object that is not in a scene has an empty handle and is skipped.
void StandardObject::updateSceneHandle()
{
    zk::SceneLayer layer;
    bool dynamic;
    glm::vec3 where;
    float radius;
    float range;
    {
        ZKMutex::Lock lock(mutex_);
        layer = transparent_ ? kTransparentLayer : kOpaqueLayer;
        // Animated objects and meshes that turn towards the viewer change without a call to this
        // method, so the scene is told to treat them as dynamic.
        dynamic = animationManager_ != nullptr || (mesh_ && mesh_->isFacer());
        where = glm::vec3(position());
        radius = radius_;
        range = visibilityRange_;
    }
    ZKMutex::Lock lock(sceneMutex_);
    if (sceneHandle_)
        sceneHandle_.update(layer, where, radius, range, dynamic);
}

void StandardObject::handleActionTrigger(const char* trigger, const EventOrigin& origin)
{
    if (!hasMesh())
        return;
    // Throws std::bad_weak_ptr when nobody holds the object any more.
    std::shared_ptr<StandardObject> self = std::static_pointer_cast<StandardObject>(shared_from_this());
    if (!servicesAlive())
        return;
    // The shared pointer handed over keeps the object alive while its action is run. The result of
    // the latest trigger decides whether the object counts as activatable.
    activatable_ = services()->runObjectAction(std::move(self), owner(), action(), trigger, origin);
}

void StandardObject::meshCommand(const std::string& name, const std::string& arguments)
{
    ZKMutex::Lock lock(mutex_);
    if (mesh_)
        mesh_->meshCommand(name, arguments);
}

void StandardObject::setAnimator(int slot, std::unique_ptr<CAnimator> animator)
{
    // The first animator creates the manager, which starts from the object's present rotation;
    // later ones join it in their own slots.
    if (!animationManager_)
        animationManager_ = std::make_unique<CAnimationManager>(zkmath::Quaternion(rotation_));
    animationManager_->setAnimator(slot, std::move(animator));
    // A moving body is always in the collision world, wherever it goes.
    makeDynamic();
}

// lightMutex_ is held from the swap to the registration, so two calls cannot mix their removals
// and additions. mutex_ is released before the world is called.
void StandardObject::setLight(std::unique_ptr<zk::engine::Light> light)
{
    ZKMutex::Lock lightLock(lightMutex_);
    std::unique_ptr<zk::engine::Light> old;
    zk::engine::Light* added = nullptr;
    {
        ZKMutex::Lock lock(mutex_);
        // Clearing the light of an object that has none ends here.
        if (light.get() == light_.get())
            return;
        old = std::move(light_);
        light_ = std::move(light);
        added = light_.get();
    }
    dropLight(std::move(old));
    // The raw pointer is still valid, because whoever replaces or drops the light needs
    // lightMutex_ first.
    if (added && servicesAlive())
        services()->addLight(added);
}

void StandardObject::setAnimation(const std::string& name)
{
    // Throws std::bad_weak_ptr when nobody holds the object any more.
    std::weak_ptr<StandardObject> self = std::static_pointer_cast<StandardObject>(shared_from_this());
    ObjectPath* objectPath = servicesAlive() ? services()->getObjectPath() : nullptr;
    if (!objectPath)
        return;
    // The callback may run after the object's end; the weak pointer then yields null and the file
    // is ignored.
    objectPath->downloadAnimation(name, [self](bool ok, const std::string& localPath) {
        if (!ok)
            return;
        if (std::shared_ptr<StandardObject> object = self.lock())
            object->applyAnimationArchive(localPath);
    });
}

// Both readCompressedFileToStream() and the loader's load() return true on failure, hence the
// inverted tests. An archive whose first entry does not end in "md5anim" is refused before
// parsing.
bool StandardObject::readAnimationArchive(const std::string& localPath, zk::engine::MD5AnimationLoader* loader) const
{
    std::stringstream stream;
    std::string extension;
    if (readCompressedFileToStream(localPath, &stream, &extension) || extension != "md5anim")
        return false;
    return !loader->load(stream);
}

// Reading and parsing happen before the lock is taken, so drawing does not wait for them. The mesh
// is therefore examined only afterwards: if it is missing or not an MD5 mesh, the cast gives null
// and the animation is dropped.
bool StandardObject::applyAnimationArchive(const std::string& localPath)
{
    zk::engine::MD5AnimationLoader loader;
    if (!readAnimationArchive(localPath, &loader))
        return false;
    ZKMutex::Lock lock(mutex_);
    auto* md5 = dynamic_cast<zk::engine::MD5Mesh*>(mesh_.get());
    if (!md5)
        return false;
    md5->loadAnimation(loader);
    return true;
}

// Returns true on failure. Only the archive's first entry is read, and *extension keeps its old
// value if that entry's name has no ending.
bool StandardObject::readCompressedFileToStream(const std::string& path, std::stringstream* stream,
                                                std::string* extension) const
{
    zk::engine::ArchiveReader archive;
    if (!archive.open(path) || archive.files().empty())
        return true;
    // The cap must be set before the entry is inflated below.
    archive.setMaxEntrySize(kMaxAnimationBytes);
    const std::string& entry = archive.files().front().name;
    const std::string ending = afterLast(entry, '.');
    if (!ending.empty())
        *extension = ending;
    ObjectPath* objectPath = servicesAlive() ? services()->getObjectPath() : nullptr;
    const std::string password = objectPath ? objectPath->getObjectPassword() : std::string();
    return !archive.fileToStream(entry, stream, password);
}

// Ownership stays with the object: the pointer is good only until setLight(), load() or the
// destructor drops the light.
zk::engine::Light* StandardObject::light() const
{
    ZKMutex::Lock lock(mutex_);
    return light_.get();
}

glm::dmat4 StandardObject::getShearMatrix() const
{
    ZKMutex::Lock lock(mutex_);
    return shearMatrix(shear_);
}

glm::vec3 StandardObject::getTexCoord(int triangleIndex, const glm::vec3& hitPoint) const
{
    ZKMutex::Lock lock(mutex_);
    return texCoordLocked(triangleIndex, hitPoint);
}

// Finds the texture position under a world point by weighting the triangle's three corner
// coordinates. The caller holds mutex_. Each failure gives (0, 0, 0), which a caller cannot tell
// from a real hit at that texture corner.
glm::vec3 StandardObject::texCoordLocked(int triangleIndex, const glm::vec3& hitPoint) const
{
    const glm::vec3 none(0.0f);
    if (!mesh_)
        return none;
    int stride = 0;
    const float* vertices = mesh_->getVertices(stride);
    // The stride is in bytes: 32 bytes are 8 floats and just enough, while 24 bytes are 6 and have
    // no texture coordinates.
    const int floatsPerVertex = stride / static_cast<int>(sizeof(float));
    if (!vertices || floatsPerVertex < kMinimumFloatsPerVertex)
        return none;
    unsigned int corner[3];
    if (!triangleVertices(*mesh_, triangleIndex, corner))
        return none;
    glm::dvec3 world[3];
    glm::vec2 uv[3];
    for (int i = 0; i < 3; ++i) {
        // With 8 floats per vertex, corner 5 starts at float 40 and its texture coordinates are
        // floats 46 and 47.
        const float* v = vertices + static_cast<std::size_t>(corner[i]) * static_cast<std::size_t>(floatsPerVertex);
        // The hit point is in world space, so the corners are moved there too, in double precision
        // to limit rounding far from the origin.
        world[i] = glm::dvec3(worldMatrix_ * glm::dvec4(v[0], v[1], v[2], 1.0));
        uv[i] = glm::vec2(v[kFloatsBeforeTexCoord], v[kFloatsBeforeTexCoord + 1]);
    }
    glm::dvec3 weights;
    if (!barycentricCoordinates(world[0], world[1], world[2], glm::dvec3(hitPoint), &weights))
        return none;
    // Weights 0.5, 0.25 and 0.25 with corner u values 0, 1 and 1 give u = 0 + 0.25 + 0.25 = 0.5.
    const double u = weights.x * uv[0].x + weights.y * uv[1].x + weights.z * uv[2].x;
    const double v = weights.x * uv[0].y + weights.y * uv[1].y + weights.z * uv[2].y;
    // Corner coordinates from the mesh may be infinite or NaN; such values must not reach the
    // mouse handlers.
    if (!std::isfinite(u) || !std::isfinite(v))
        return none;
    return glm::vec3(static_cast<float>(u), static_cast<float>(v), 0.0f);
}

} // namespace zkobjects
