#pragma once
// The world object of type 2: one particle emitter of the engine at the
// object's place, configured by the key=value settings text in the object's
// data ("texture", "release_time", "size_min", "color", "tag", ...). With a
// tag the emitter starts off and the owner's "tag" command switches it.
// Also the settings text itself (read and written for the building tools'
// particle editor), and that editor's interface.
//
// Threads: load on the main thread (streamed objects) or a loader thread
// (objects of a group); render, renderDesignMode and isVisible on the frame
// thread; the tag handler on the thread of the "tag" command. The object's
// mutex guards the emitter, its textures and the static flag; the owner's
// tag mutex is never taken while it is held. The emitter owns device
// buffers and is freed on the frame thread (render-task queue).

#include <memory>
#include <string>

#include "engine/particles/ParticleEmitter.h"
#include "foundation/Mutex.h"
#include "foundation/TagHandler.h"
#include "objects/BaseObject.h"
#include "objects/ObjectEditors.h"

namespace zk {

// The properties window's particle emitter editor.
class IParticleEmitterObjectEditor : public IBaseObjectEditor {
public:
    virtual void setSettings(const zk::engine::ParticleEmitterSettings& settings) = 0;
    virtual zk::engine::ParticleEmitterSettings getSettings() const = 0;
};

} // namespace zk

namespace zkobjects {

class ParticleEmitterObject : public BaseObject {
public:
    // Emitters whose particles neither move nor spread are culled by a
    // sphere this tight; others may reach anywhere.
    static constexpr float kMovingRadius = 1000.0f;
    static constexpr float kStaticThreshold = 1e-8f;
    static constexpr int kMinReleaseTime = 25; // milliseconds
    static constexpr int kMaxReleaseCount = 32;
    static constexpr const char* kDefaultTexture = "c_soft1.jpg";

    explicit ParticleEmitterObject(StandardObjectServices* services);
    ~ParticleEmitterObject() override;

    // The settings text read as the emitter object reads it (every value has
    // a default; nothing is refused).
    static zk::engine::ParticleEmitterSettings readSettings(const std::string& text);
    // The text the editor's settings become (key order, one key=value a line).
    static std::string writeSettings(const zk::engine::ParticleEmitterSettings& settings);
    // Whether settings keep every particle where it was released.
    static bool isStatic(const zk::engine::ParticleEmitterSettings& settings);

    void load(bool select) override;
    void render() override;
    void renderDesignMode() override;
    BoundingBox boundingBox() const override;
    int getSingleObjectEditorType() const override { return zk::OBJECT_EDITOR_PARTICLE_EMITTER; }
    void setupPropertyEditor(zk::IObjectProperties* properties) override;
    bool updateFromPropertyEditor(zk::IObjectProperties* properties) override;
    bool isVisible(const zkmath::Frustum& frustum) const override;
    void addToScene(zk::Scene* scene) override;

    // What the last load made (tests and the editor).
    zk::engine::ParticleEmitterSettings settings() const;
    bool isStaticEmitter() const;
    bool hasEmitter() const;
    std::shared_ptr<zk::engine::Texture> texture() const;
    std::shared_ptr<zk::engine::Texture> mask() const;
    // The scene layer the settings ask for (transparent 1 to 3).
    zk::SceneLayer sceneLayer() const;

private:
    class TagHandler;

    void renderEmitter();
    // Takes the tag handler out of the owner's context (no object lock held).
    void dropTagHandler();
    // Hands an emitter to the frame thread to be freed.
    void releaseEmitter(std::unique_ptr<zk::engine::ParticleEmitter> emitter);
    void setEmitterRunning(bool on);

    mutable ZKMutex mutex_;
    zk::engine::ParticleEmitterSettings settings_;
    std::unique_ptr<zk::engine::ParticleEmitter> emitter_;
    std::shared_ptr<zk::engine::Texture> texture_;
    std::shared_ptr<zk::engine::Texture> mask_;
    bool static_ = false;

    // Load and destruction only (one at a time by the object's life).
    std::string tag_;
    int tagOwner_ = 0;
    std::unique_ptr<TagHandler> tagHandler_;
};

} // namespace zkobjects
