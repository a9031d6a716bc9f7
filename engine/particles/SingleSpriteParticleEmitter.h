#pragma once
// zk::engine::SingleSpriteParticleEmitter: the cheap emitter for settings
// that only ever show one still sprite (one particle, released once, that
// neither moves, spins nor changes). It draws one unit quad shared by all
// such emitters of a device, placed, turned and sized by a world matrix,
// with its colour and opacity in the material. Flat panels turn like the
// generic emitter's, so choosing this emitter never changes what is seen.
//
// Threads: made on the object's loading thread. The shared quad buffers are
// made there only when the device allows it (capability 43), otherwise at
// the first draw; the class mutex guards the shared map and their making.
// update(), render() and destruction on the render thread.

#include <limits>
#include <map>
#include <memory>
#include <utility>

#include <glm/mat4x4.hpp>

#include "engine/particles/ParticleEmitter.h"
#include "foundation/Mutex.h"

namespace zk::engine {

class SingleSpriteParticleEmitter final : public ParticleEmitter {
public:
    SingleSpriteParticleEmitter(zkdeviceinterface::Device* device, const ParticleEmitterSettings& settings);
    ~SingleSpriteParticleEmitter() override;

    // Whether this emitter shows exactly what the generic one would.
    static bool checkSupport(const ParticleEmitterSettings& settings);

    void render() override;
    void update(const glm::dvec3& position, const glm::quat& rotation, float seconds, const glm::vec3& cameraBack,
                const glm::vec3& cameraUp, const glm::vec3& ambient) override;
    void start() override { age_ = 0.0; }
    void stop() override { age_ = kStopped; }

    const glm::dmat4& worldMatrix() const { return worldMatrix_; }
    const glm::vec3& size() const { return size_; }
    const glm::vec3& color() const { return color_; }
    double age() const { return age_; }
    zkdeviceinterface::Buffer* vertexBuffer() const { return vertexBuffer_.get(); }
    zkdeviceinterface::Buffer* indexBuffer() const { return indexBuffer_.get(); }

private:
    static constexpr double kStopped = std::numeric_limits<double>::max();
    using SharedBuffer = std::shared_ptr<zkdeviceinterface::Buffer>;
    using WeakBuffer = std::weak_ptr<zkdeviceinterface::Buffer>;

    // Shares the device's quad or makes it; thread as the class says.
    void acquireBuffers();

    static ZKMutex mutex_;
    static std::map<zkdeviceinterface::Device*, std::pair<WeakBuffer, WeakBuffer>> buffers_;

    SharedBuffer vertexBuffer_;
    SharedBuffer indexBuffer_;
    glm::vec3 size_;
    glm::vec3 color_;
    glm::vec3 colorMultiplier_{1.0f};
    glm::dmat4 worldMatrix_{1.0};
    double age_ = kStopped;
};

} // namespace zk::engine
