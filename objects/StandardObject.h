#pragma once
// The model object of a world (type 0) and the base of avatar objects: the
// model that arrives after a download (drawn as the shared placeholder until
// then), the object transform with scale and shear, movement animators, a
// light, a registered name, the solid flag and the collision body, and the
// bridge to the action language: "create", "activate", "bump" and
// "bumpend" run the object's action text. Clicks and keys on models that
// show interactive textures go to those textures through texture-coordinate
// picking.
//
// Threads: load, input and the server's events on the main thread; setMesh,
// loadedMesh and "create" on the object path's loader threads; render and
// update on the frame thread. mutex() guards the model, the transform, the
// animators, the light and the body; it is released before action triggers
// run and before the scene entry is updated. Lock order: the owner's
// named-object mutex, the object's light mutex, then mutex(), then the scene
// mutex; the world's lights mutex is never taken while mutex() is held
// (lights are taken out under it and removed after).

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

#include "engine/lights/Light.h"
#include "objects/Animators.h"
#include "objects/BaseObject.h"
#include "objects/ModelDownloadTarget.h"
#include "objects/ObjectTransform.h"

namespace zk::engine {
class MD5AnimationLoader;
}

namespace zkobjects {

class ObjectSoundSlot;
struct TextureAnimationState;

class StandardObject : public BaseObject, public ModelDownloadTarget {
public:
    static constexpr float kNoModelRadius = 0.05f;
    // Layers chosen for a model by its transparency.
    static constexpr zk::SceneLayer kOpaqueLayer = zk::SCENE_LAYER_OPAQUE_1;
    static constexpr zk::SceneLayer kTransparentLayer = zk::SCENE_LAYER_TRANSPARENT_2;
    // Animator slots: move or path, rotate.
    static constexpr int kMoveSlot = 0;
    static constexpr int kRotateSlot = 1;

    explicit StandardObject(StandardObjectServices* services);
    ~StandardObject() override;

    // --- base operations -----------------------------------------------
    void load(bool select) override;
    bool loadUnderWay() const override { return modelRequestsOut_->load(std::memory_order_acquire) > 0; }
    glm::dmat4 getWorldMatrix() override;
    void render() override;
    void renderDesignMode() override;
    BoundingBox boundingBox() const override;
    int getSingleObjectEditorType() const override { return zk::OBJECT_EDITOR_STANDARD; }
    int getMultiObjectEditorType() const override { return zk::OBJECT_EDITOR_MULTI_STANDARD; }
    void setupPropertyEditor(zk::IObjectProperties* properties) override;
    void liveUpdatePropertyEditor(zk::IObjectProperties* properties) override;
    bool updateFromPropertyEditor(zk::IObjectProperties* properties) override;
    glm::vec3 update() override;
    void activated(const glm::vec3& hitPoint, const EventOrigin& origin) override;
    void mouseClick(const glm::vec3& hitPoint, int triangleIndex, int button, bool down) override;
    void mouseMoved(const glm::vec3& hitPoint, int triangleIndex) override;
    void mouseWheel(const glm::vec3& hitPoint, int triangleIndex, int deltaX, int deltaY) override;
    bool acceptsKeyboardFocus() const override;
    bool isActivatable() const override { return activatable_; }
    void handleKeyEvent(const zk::engine::KeyEvent& event) override;
    void bumpBegin(const EventOrigin& origin) override;
    void bumpEnd(const EventOrigin& origin) override;
    void selected(const glm::vec3& hitPoint) override;
    void deselected() override;
    bool isVisible(const zkmath::Frustum& frustum) const override;
    // As isVisible, with mutex() held.
    bool isVisibleLocked(const zkmath::Frustum& frustum) const;
    void addToScene(zk::Scene* scene) override;

    // Called right after a downloaded model was set (loader thread).
    virtual void loadedMesh() {}
    // ModelDownloadTarget (the model request of load()).
    bool modelInMemoryCache(const std::string& localPath) override;
    void modelDownloaded(const std::string& localPath, bool select) override;
    void modelDownloadFailed(bool select) override;

    // --- model and triggers ----------------------------------------------
    // Takes the model (null for none); the old one goes to the frame thread.
    void setMesh(std::unique_ptr<CMesh> mesh);
    // Replaces the model by another drawn from the same model data, with
    // mutex() held: radius, body and transform stay as they are (they read
    // the shared data). Returns the old model for the caller to hand to the
    // frame thread.
    std::unique_ptr<CMesh> exchangeMeshLocked(std::unique_ptr<CMesh> mesh)
    {
        mesh_.swap(mesh);
        return mesh;
    }
    // Runs the action text for one trigger (no mesh: nothing). Throws
    // std::bad_weak_ptr when the object is no longer held.
    void handleActionTrigger(const char* trigger, const EventOrigin& origin);
    // Offers an action command that no handler knows to the model.
    void meshCommand(const std::string& name, const std::string& arguments);
    // Refreshes the scene entry's layer, place, radius, range and kind.
    void updateSceneHandle();

    // --- attachments -----------------------------------------------------
    // Under mutex(): makes the animation manager on first use (with the
    // current rotation) and makes the object a dynamic scene entry.
    void setAnimator(int slot, std::unique_ptr<CAnimator> animator);
    // Downloads an MD5 animation archive and plays it on an MD5 model.
    // Throws std::bad_weak_ptr when the object is no longer held.
    void setAnimation(const std::string& name);
    // Loader thread: plays the animation in a downloaded archive (its first
    // entry, ending "md5anim" in any case) when the model is an MD5 mesh.
    // False when nothing was applied.
    bool applyAnimationArchive(const std::string& localPath);
    // Reads the MD5 animation of a downloaded archive (its first entry,
    // ending "md5anim" in any case) into `loader`; false when the archive
    // holds none or it does not parse.
    bool readAnimationArchive(const std::string& localPath, zk::engine::MD5AnimationLoader* loader) const;
    // Opens the archive, takes its first entry and its lower-case ending,
    // and extracts it with the world's object password. True on failure.
    bool readCompressedFileToStream(const std::string& path, std::stringstream* stream, std::string* extension) const;

    // The sound that plays at the object (objects/sounds/ObjectSoundSlot.h).
    ObjectSoundSlot& soundSlot() { return *sound_; }

    // Replaces the light; the old one leaves the world and is deleted.
    void setLight(std::unique_ptr<zk::engine::Light> light);
    zk::engine::Light* light() const;

    // --- what action commands use (hold mutex() around the *Locked calls) --
    ZKMutex& mutex() const { return mutex_; }
    CMesh* meshLocked() const { return mesh_.get(); }
    bool hasMesh() const;
    CAnimationManager* animationManagerLocked() const { return animationManager_.get(); }
    ShearValues& shearLocked() { return shear_; }
    // The texture animation of the animate, astart, astop and frame
    // commands; empty until the first "animate".
    std::shared_ptr<TextureAnimationState>& textureAnimationLocked() { return textureAnimation_; }
    glm::vec3& scaleLocked() { return scale_; }
    glm::vec3& commandScaleLocked() { return commandScale_; }
    void setVisibilityRangeLocked(float range) { visibilityRange_ = range; }
    void setTransparentLocked(bool transparent) { transparent_ = transparent; }
    bool solid() const { return solid_; }
    void setSolid(bool solid) { solid_ = solid; }
    std::string name() const;
    void setName(const std::string& name);

    glm::dmat4 getShearMatrix() const;
    BoundingBox internalBoundingBox() const;
    // Texture coordinates (u, v, 0) at a picked point of a triangle; (0,0,0)
    // without a model, for a triangle out of range or a flat triangle.
    glm::vec3 getTexCoord(int triangleIndex, const glm::vec3& hitPoint) const;

    // Collision body and radius (mutex() held by the caller; see
    // StandardObjectPhysics.cpp). setupRigidBody builds and registers a new
    // body for the model; internalUpdateRigidBody advances the animators and
    // moves the body when the world matrix changed, returning the position
    // with the animator offset; makeDynamic moves a static registration into
    // the always-present list; updateSolidFilterLocked gives the body the
    // filter group of the solid flag.
    void setupRigidBody(bool convex);
    glm::vec3 internalUpdateRigidBody();
    void recalculateRadius();
    void makeDynamic();
    void updateSolidFilterLocked();
    // The body's registration (mutex() held), or null without a body.
    zk::PhysicsObjectHandle* physicsHandleLocked() { return collision_ ? &collision_->registration : nullptr; }

    // The object as a standard object, or null while it is being destroyed.
    std::shared_ptr<StandardObject> sharedStandardObject();

    // Editor callbacks: hold the object weakly.
    class EditorCallbacks;

private:
    glm::vec3 texCoordLocked(int triangleIndex, const glm::vec3& hitPoint) const;
    zk::engine::ITextureMouseHandler* firstMouseHandlerLocked() const;
    void runTrigger(const char* trigger, const EventOrigin& origin);
    void notifyBump(const EventOrigin& origin, bool begin);
    // Takes the object out of its owner's name registry (keeps name_).
    void unregisterName();
    std::unique_ptr<zk::engine::Light> takeLightLocked();
    void dropLight(std::unique_ptr<zk::engine::Light> light);

    // Serialises light changes end to end (taken before mutex_, never while
    // holding it): a light taken out by one thread is never added back to
    // the world by another that set it a moment before.
    ZKMutex lightMutex_;
    ZKMutex sceneMutex_;
    std::unique_ptr<CMesh> mesh_;
    ShearValues shear_{};
    glm::vec3 commandScale_{0.0f};
    std::atomic<bool> solid_{true};
    std::atomic<bool> activatable_{false};
    // Model requests whose handler has not ended (ModelDownloadHandler).
    std::shared_ptr<std::atomic<int>> modelRequestsOut_ = std::make_shared<std::atomic<int>>(0);
    mutable ZKMutex mutex_;
    std::unique_ptr<CAnimationManager> animationManager_;
    std::unique_ptr<zk::engine::Light> light_;
    std::string name_; // guarded by mutex_
    std::unique_ptr<ObjectSoundSlot> sound_;
    std::shared_ptr<TextureAnimationState> textureAnimation_; // guarded by mutex_
};

} // namespace zkobjects
