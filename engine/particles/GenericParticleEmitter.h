#pragma once
// zk::engine::GenericParticleEmitter: the emitter that serves every setting.
// It releases particles in bursts at random intervals into a ring of 300,
// moves each with its own velocity, acceleration and spin, fades it in and
// out, and draws all live particles as textured quads (camera-facing
// sprites, upright facers or flat panels turned by their own angles) with
// one indexed draw per frame (two for double-sided panels). Three dynamic
// vertex buffers are filled in turn, so the one being filled is not one the
// device may still be drawing from.
//
// Threads: made on the object's loading thread; its device buffers are made
// there only when the device allows it (capability 43), otherwise at the
// first draw. update(), render() and destruction on the render thread.

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>

#include "engine/particles/ParticleEmitter.h"

namespace zk::engine {

class GenericParticleEmitter final : public ParticleEmitter {
public:
    static constexpr int kMaxParticles = 300;

    struct Particle {
        glm::vec3 position{0.0f}; // relative to the emitter
        glm::vec3 velocity{0.0f}; // per second
        glm::vec3 size{0.0f};     // width and height are used
        glm::vec3 acceleration{0.0f};
        glm::vec3 angle{0.0f}; // radians
        glm::vec3 spin{0.0f};  // radians per second
        std::uint8_t color[4] = {0, 0, 0, 0};
        float life = 0.0f; // seconds left
    };

    // One corner of a particle quad: VF_V3F_C4UB_T2F.
    struct Vertex {
        float position[3];
        std::uint8_t color[4];
        float texCoord[2];
    };
    static_assert(sizeof(Vertex) == 24, "the device's 24-byte vertex format");

    GenericParticleEmitter(zkdeviceinterface::Device* device, const ParticleEmitterSettings& settings);
    ~GenericParticleEmitter() override;

    void render() override;
    void update(const glm::dvec3& position, const glm::quat& rotation, float seconds, const glm::vec3& cameraBack,
                const glm::vec3& cameraUp, const glm::vec3& ambient) override;
    // Bursts until the emitter's lifespan runs out (never for lifespan 0).
    void start() override;
    // No further bursts; every particle goes at once.
    void stop() override;

    // Makes the index buffer and the three vertex buffers, replacing any.
    void createBuffers();
    // Fills one vertex buffer with the quads of the live particles; false
    // when the buffer could neither be bound nor replaced.
    bool updateBuffer(zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>& buffer);
    // Adds one particle, replacing the oldest when the ring is full.
    void releaseParticle();

    int liveCount() const { return count_; }
    // Live particle i, 0 the oldest.
    const Particle& particle(int i) const
    {
        return particles_[static_cast<std::size_t>((oldest_ + i) % kMaxParticles)];
    }
    float releaseTimer() const { return releaseTimer_; }
    const glm::dmat4& worldMatrix() const { return worldMatrix_; }
    zkdeviceinterface::Buffer* vertexBuffer(int i) const { return vertexBuffers_[static_cast<std::size_t>(i)].get(); }
    zkdeviceinterface::Buffer* indexBuffer() const { return indexBuffer_.get(); }

private:
    using BufferPtr = zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>;
    static constexpr int kVertexBuffers = 3;

    void simulate(float seconds);
    float nextReleaseTime() const;
    void writeQuads(Vertex* out) const;

    std::array<Particle, kMaxParticles> particles_{};
    int oldest_ = 0;
    int count_ = 0;
    float releaseTimer_ = 0.0f;
    float lifeLeft_ = 0.0f;
    float particleLifespan_;
    float fadeIn_;
    float fadeOut_;
    glm::dmat4 worldMatrix_{1.0};
    glm::vec3 colorMultiplier_{1.0f};
    std::array<BufferPtr, kVertexBuffers> vertexBuffers_;
    BufferPtr indexBuffer_;
    int nextBuffer_ = 0;
};

} // namespace zk::engine
