/*
 * Simulates a ring of particles and draws the live ones as quads. start() arms the release timer;
 * update() stores the camera axes, matrix and colour multiplier and advances the simulation, which
 * releases, expires, moves and fades particles. render() then writes four corners per live
 * particle into the next vertex buffer and draws them with a fixed index buffer, so update() has
 * to come first in a frame. All particles get the same lifespan, so ring order is age order and
 * expiry only has to look at the oldest end.
 */
#include "engine/particles/GenericParticleEmitter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

namespace zk::engine {

namespace {

using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

// So large that subtracting a frame time rounds back to the same float, so the countdown in
// simulate() never moves.
constexpr float kUnlimitedLife = 1e37f;
constexpr float kGenericMillisecondsPerSecond = 1000.0f;
constexpr float kGenericDegreesToRadians = 0.017453292f;
constexpr int kCornersPerQuad = 4;
constexpr int kIndicesPerQuad = 6;
constexpr int kOneSidedIndices = GenericParticleEmitter::kMaxParticles * kIndicesPerQuad; // 1,800
constexpr std::size_t kVertexBufferBytes = GenericParticleEmitter::kMaxParticles * kCornersPerQuad *
                                           sizeof(GenericParticleEmitter::Vertex); // 28,800
constexpr Device::VERTEXFORMAT kVertexFormat = Device::VF_V3F_C4UB_T2F;

// A colour byte times a multiplier, saturated at 255.
std::uint8_t scaledByte(std::uint8_t byte, float multiplier)
{
    const float value = byte * multiplier;
    // Written as a negated test so that NaN also gives 0; converting it to an integer would be
    // undefined. Above the range, 200 times 1.5 is 300 and becomes 255.
    if (!(value > 0.0f))
        return 0;
    return static_cast<std::uint8_t>(std::min(value, 255.0f));
}

} // namespace

GenericParticleEmitter::GenericParticleEmitter(Device* device, const ParticleEmitterSettings& settings)
    : ParticleEmitter(device, settings), particleLifespan_(settings.particleLifespan / kGenericMillisecondsPerSecond),
      fadeIn_(settings.fadeInTime / kGenericMillisecondsPerSecond),
      fadeOut_(settings.fadeOutTime / kGenericMillisecondsPerSecond)
{
    if (!device_)
        return;
    const DeviceCaps& caps = device_->getDeviceCaps();
    // Swapping red and blue once in the stored ranges carries the swap into both released and
    // interpolated colours, with no test per particle.
    if (caps.has(DeviceCaps::BGRA_VERTEX_COLORS)) {
        std::swap(settings_.colorMin.r, settings_.colorMin.b);
        std::swap(settings_.colorMax.r, settings_.colorMax.b);
    }
    if (caps.has(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS))
        createBuffers();
}

GenericParticleEmitter::~GenericParticleEmitter() = default;

void GenericParticleEmitter::createBuffers()
{
    if (!device_)
        return;
    // The first half holds the front faces of all quads, the second half the same quads with
    // reversed winding. The highest index is 1199, well within 16 bits.
    std::vector<std::uint16_t> indices(2 * kOneSidedIndices);
    for (int k = 0; k < kMaxParticles; ++k) {
        // Particle 2 starts at vertex 8: its front is 8, 9, 10 and 10, 9, 11, its back 10, 9, 8
        // and 11, 9, 10.
        const auto v = static_cast<std::uint16_t>(k * kCornersPerQuad);
        const std::uint16_t front[kIndicesPerQuad] = {v,
                                                      std::uint16_t(v + 1),
                                                      std::uint16_t(v + 2),
                                                      std::uint16_t(v + 2),
                                                      std::uint16_t(v + 1),
                                                      std::uint16_t(v + 3)};
        const std::uint16_t back[kIndicesPerQuad] = {std::uint16_t(v + 2), std::uint16_t(v + 1), v,
                                                     std::uint16_t(v + 3), std::uint16_t(v + 1), std::uint16_t(v + 2)};
        std::copy(front, front + kIndicesPerQuad, indices.begin() + k * kIndicesPerQuad);
        std::copy(back, back + kIndicesPerQuad, indices.begin() + kOneSidedIndices + k * kIndicesPerQuad);
    }
    indexBuffer_.reset(
        device_->createIndexBuffer(indices.size() * sizeof(std::uint16_t), Device::USAGE_STATIC, indices.data()));
    for (BufferPtr& buffer : vertexBuffers_)
        buffer.reset(device_->createVertexBuffer(kVertexBufferBytes, kVertexFormat, Device::USAGE_DYNAMIC, nullptr));
}

float GenericParticleEmitter::nextReleaseTime() const
{
    return static_cast<float>(randomCount(settings_.releaseTimeMin, settings_.releaseTimeMax)) /
           kGenericMillisecondsPerSecond;
}

void GenericParticleEmitter::start()
{
    // A lifespan of 0 means no end. The first burst waits one random interval instead of coming at
    // once.
    lifeLeft_ = settings_.emitterLifespan == 0 ? kUnlimitedLife
                                               : settings_.emitterLifespan / kGenericMillisecondsPerSecond;
    releaseTimer_ = nextReleaseTime();
}

void GenericParticleEmitter::stop()
{
    // With no life left simulate() releases nothing until start() is called again. The old slots
    // keep their data, but releaseParticle() resets a slot before using it.
    lifeLeft_ = 0.0f;
    count_ = 0;
    oldest_ = 0;
}

void GenericParticleEmitter::releaseParticle()
{
    int slot;
    if (count_ < kMaxParticles) {
        // The slot after the youngest: with the oldest at 298 and 5 alive, (298 + 5) % 300 is 3.
        slot = (oldest_ + count_) % kMaxParticles;
        ++count_;
    } else {
        // In a full ring the oldest slot becomes the youngest: with the oldest at 10, slot 10 is
        // overwritten and 11 is now the oldest. The count stays at 300.
        slot = oldest_;
        oldest_ = (oldest_ + 1) % kMaxParticles;
    }
    Particle& p = particles_[static_cast<std::size_t>(slot)];
    p = Particle();
    p.life = particleLifespan_;
    p.position = randomBetween(settings_.volumeMin, settings_.volumeMax);
    p.acceleration = randomBetween(settings_.accelerationMin, settings_.accelerationMax);
    p.velocity = randomBetween(settings_.speedMin, settings_.speedMax);
    p.size = randomBetween(settings_.sizeMin, settings_.sizeMax);
    p.spin = randomBetween(settings_.spinMin, settings_.spinMax) * kGenericDegreesToRadians;
    p.angle = randomBetween(settings_.startAngleMin, settings_.startAngleMax) * kGenericDegreesToRadians;
    const glm::vec3 colour = randomBetween(settings_.colorMin, settings_.colorMax);
    p.color[0] = colorByte(colour.r);
    p.color[1] = colorByte(colour.g);
    p.color[2] = colorByte(colour.b);
    // Holds only until the next simulate() pass, which sets alpha from the opacity and the fades.
    p.color[3] = 255;
}

void GenericParticleEmitter::update(const glm::dvec3& position, const glm::quat&, float seconds,
                                    const glm::vec3& cameraBack, const glm::vec3& cameraUp, const glm::vec3& ambient)
{
    // Translation only; the rotation argument is not used. Particle positions are relative to the
    // emitter, so live particles travel along when it moves.
    worldMatrix_ = glm::translate(glm::dmat4(1.0), position);
    colorMultiplier_ = settings_.multiplyWorldAmbient ? ambient : glm::vec3(1.0f);
    cameraBack_ = cameraBack;
    cameraUp_ = cameraUp;
    simulate(seconds);
}

void GenericParticleEmitter::simulate(float dt)
{
    releaseTimer_ -= dt;
    if (lifeLeft_ > 0.0f && releaseTimer_ <= 0.0f) {
        const long long burst = randomCount(settings_.releaseCountMin, settings_.releaseCountMax);
        // More than the ring holds would only replace the burst's own particles.
        for (long long i = 0; i < std::min<long long>(burst, 2 * kMaxParticles); ++i)
            releaseParticle();
        // A late burst is not made up for: one call releases at most one burst, even if its time
        // step spans several intervals.
        releaseTimer_ = nextReleaseTime(); // set, not added
    }
    // Reduced after the release test, so a burst that falls due in the step where the emitter's
    // life runs out still happens.
    lifeLeft_ -= dt;

    // Runs before ageing, so a particle whose life drops below zero in the loop below stays in the
    // ring until the next call. Its alpha has reached 0 by then.
    while (count_ > 0 && particles_[static_cast<std::size_t>(oldest_)].life < 0.0f) {
        oldest_ = (oldest_ + 1) % kMaxParticles;
        --count_;
    }
    for (int i = 0; i < count_; ++i) {
        Particle& p = particles_[static_cast<std::size_t>((oldest_ + i) % kMaxParticles)];
        p.life -= dt;
        // Position moves with the velocity from before this step. From rest, with acceleration 10
        // and a step of 0.1, the particle stays put at first and leaves the step with velocity 1.
        p.position += p.velocity * dt;
        p.velocity += p.acceleration * dt;
        p.angle += p.spin * dt;
        const float age = particleLifespan_ - p.life;
        float alpha = settings_.opacity;
        // Fading out takes precedence when both fades overlap. With a lifespan of 2 s, fade-in 0.5
        // s and fade-out 1 s, an age of 0.25 s gives half the opacity and 0.25 s left gives a
        // quarter. Neither division needs a zero check: fadeIn_ exceeds the age here, and a zero
        // fadeOut_ is reached only with negative life, which the maximum turns into 0.
        if (p.life < fadeOut_)
            alpha *= std::max(0.0f, p.life / fadeOut_);
        else if (fadeIn_ > age)
            alpha *= age / fadeIn_;
        p.color[3] = colorByte(alpha);
    }
    // Replaces the random colour and size drawn at release. A new particle has f = 1 and shows the
    // minimum values, a dying one the maximum; with 0.5 s of 2 s left, f is 0.25. The clamp covers
    // life that has just gone negative.
    if (settings_.interpolate) {
        for (int i = 0; i < count_; ++i) {
            Particle& p = particles_[static_cast<std::size_t>((oldest_ + i) % kMaxParticles)];
            const float f = particleLifespan_ > 0.0f ? std::clamp(p.life / particleLifespan_, 0.0f, 1.0f) : 0.0f;
            const glm::vec3 colour = settings_.colorMin * f + settings_.colorMax * (1.0f - f);
            p.color[0] = colorByte(colour.r);
            p.color[1] = colorByte(colour.g);
            p.color[2] = colorByte(colour.b);
            p.size = settings_.sizeMin * f + settings_.sizeMax * (1.0f - f);
        }
    }
}

void GenericParticleEmitter::writeQuads(Vertex* out) const
{
    // With back (0,0,1) and up (0,1,0) this gives (-1,0,0), so the corners at minus halfWidth lie
    // towards +x; that is why they carry u = 1 in the table below.
    glm::vec3 right = glm::normalize(glm::cross(cameraBack_, cameraUp_));
    // Parallel or zero camera axes make the normalisation yield NaN. A zero vector collapses the
    // quads instead of sending NaN positions to the device.
    if (!std::isfinite(right.x))
        right = glm::vec3(0.0f);
    glm::vec3 up = settings_.particleType == ParticleEmitterSettings::SPRITE ? cameraUp_ : glm::vec3(0, 1, 0);
    const bool panels = settings_.particleType == ParticleEmitterSettings::FLAT_PANEL ||
                        settings_.particleType == ParticleEmitterSettings::DOUBLE_FLAT_PANEL;
    for (int i = 0; i < count_; ++i) {
        const Particle& p = particle(i);
        // Panels get both axes from their own angles, once per particle; the other types share the
        // camera-based pair set above.
        if (panels)
            panelAxes(p.angle, right, up);
        const glm::vec3 halfWidth = right * (p.size.x * 0.5f);
        const glm::vec3 halfHeight = up * (p.size.y * 0.5f);
        const glm::vec3 corners[kCornersPerQuad] = {
            p.position - halfWidth + halfHeight, p.position + halfWidth + halfHeight,
            p.position - halfWidth - halfHeight, p.position + halfWidth - halfHeight};
        static constexpr float kTexCoords[kCornersPerQuad][2] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
        const std::uint8_t colour[4] = {scaledByte(p.color[0], colorMultiplier_.r),
                                        scaledByte(p.color[1], colorMultiplier_.g),
                                        scaledByte(p.color[2], colorMultiplier_.b), p.color[3]};
        for (int c = 0; c < kCornersPerQuad; ++c) {
            // The corner order and the stride of four must match the indices built in
            // createBuffers().
            Vertex& v = out[i * kCornersPerQuad + c];
            v.position[0] = corners[c].x;
            v.position[1] = corners[c].y;
            v.position[2] = corners[c].z;
            std::copy(colour, colour + 4, v.color);
            v.texCoord[0] = kTexCoords[c][0];
            v.texCoord[1] = kTexCoords[c][1];
        }
    }
}

bool GenericParticleEmitter::updateBuffer(BufferPtr& buffer)
{
    // Success without touching the buffer, which may still be null; render() checks the count
    // again before drawing.
    if (count_ == 0)
        return true;
    // A non-zero result from binding means failure. The buffer is then replaced once, and a second
    // failure gives up for this frame.
    if (!buffer || device_->bindVertexBuffer(buffer.get(), kVertexFormat)) {
        buffer.reset(device_->createVertexBuffer(kVertexBufferBytes, kVertexFormat, Device::USAGE_DYNAMIC, nullptr));
        if (!buffer || device_->bindVertexBuffer(buffer.get(), kVertexFormat))
            return false;
    }
    void* mapped = nullptr;
    // Discarding the old contents is fine because writeQuads() rewrites every live quad and never
    // reads from its target. If mapping fails, the quads are built in a zeroed local array and
    // copied over whole.
    if (buffer->map(&mapped, Buffer::MAP_WRITE | Buffer::MAP_DISCARD)) {
        std::array<Vertex, kMaxParticles * kCornersPerQuad> local{};
        writeQuads(local.data());
        buffer->copy(0, kVertexBufferBytes, local.data());
    } else {
        writeQuads(static_cast<Vertex*>(mapped));
        buffer->unmap();
    }
    return true;
}

void GenericParticleEmitter::render()
{
    if (!device_)
        return;
    // The first buffer stands for the whole set: if it is missing, all are made. A gap among the
    // others is filled by updateBuffer() when its turn comes.
    if (!vertexBuffers_[0])
        createBuffers();
    if (!vertexBuffers_[0])
        return;
    BufferPtr& buffer = vertexBuffers_[static_cast<std::size_t>(nextBuffer_)];
    nextBuffer_ = (nextBuffer_ + 1) % kVertexBuffers;
    const bool filled = updateBuffer(buffer);

    device_->setWorldMatrix(worldMatrix_);
    device_->setRenderMode(Device::RM_VERTEXCOLOR);
    device_->setDepthMode(true, false);
    device_->setBlending(settings_.blend == ParticleEmitterSettings::BLEND_ADDITIVE ? Device::BM_ADDITIVE
                                                                                    : Device::BM_ALPHA);
    if (filled && count_ > 0 && indexBuffer_ && !device_->bindVertexBuffer(buffer.get(), kVertexFormat)) {
        device_->bindIndexBuffer(indexBuffer_.get());
        // The vertices are packed from the oldest particle on, so the first count_ * 6 indices
        // cover exactly the live ones: 10 particles draw 60.
        device_->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, count_ * kIndicesPerQuad);
        if (settings_.particleType == ParticleEmitterSettings::DOUBLE_FLAT_PANEL)
            device_->drawIndexedPrimitive(Device::PT_TRIANGLES, kOneSidedIndices, count_ * kIndicesPerQuad);
    }
    // Blending and depth mode are put back even when nothing was drawn; the world matrix and
    // render mode stay as set here.
    device_->setBlending(Device::BM_ALPHA);
    device_->setDepthMode(true, true);
}

} // namespace zk::engine
