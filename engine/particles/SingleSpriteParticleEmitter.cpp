/*
 * Draws a single motionless sprite as a textured unit quad. checkSupport() tells whether settings
 * fit this emitter; the constructor then draws size and colour once, start() sets the age to zero,
 * update() builds the world matrix and advances the age, and render() draws while the age lies in
 * the sprite's time window. The quad's two buffers are shared between emitters of the same device
 * through a static map of weak pointers guarded by a static mutex. An emitter that could not get
 * the buffers at construction tries again in render().
 */
#include "engine/particles/SingleSpriteParticleEmitter.h"

#include <cstdint>

#include <glm/gtc/matrix_transform.hpp>

namespace zk::engine {

namespace {

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

constexpr float kSpriteTolerance = 1e-4f;
constexpr float kSpriteDegreesToRadians = 0.017453292f;
constexpr float kSpriteMillisecondsPerSecond = 1000.0f;
constexpr Device::VERTEXFORMAT kQuadFormat = Device::VF_V3F_N3F_T2F;

// Position, normal, texture coordinate; the unit quad in the XY plane.
constexpr float kQuadVertices[4][8] = {
    {-0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {-0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
    {0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f},
};
static_assert(sizeof(kQuadVertices) == 128, "four VF_V3F_N3F_T2F vertices");
// Front, then back.
constexpr std::uint16_t kQuadIndices[12] = {0, 1, 2, 2, 1, 3, 2, 1, 0, 3, 1, 2};
// The second six indices repeat the two triangles with reversed winding, so drawing six shows one
// side and drawing twelve shows both.
constexpr int kSpriteOneSidedIndices = 6;

bool isZero(const glm::vec3& v)
{
    return glm::length(v) < kSpriteTolerance;
}

} // namespace

ZKMutex SingleSpriteParticleEmitter::mutex_;
// Weak pointers leave ownership with the emitters: the quad goes when its last emitter does, and
// the expired entry is refilled by the next acquireBuffers().
std::map<Device*, std::pair<SingleSpriteParticleEmitter::WeakBuffer, SingleSpriteParticleEmitter::WeakBuffer>>
    SingleSpriteParticleEmitter::buffers_;

bool SingleSpriteParticleEmitter::checkSupport(const ParticleEmitterSettings& s)
{
    // One burst of one particle: the emitter must end with its first burst
    // (a lifespan of 0 would burst every frame without end), and nothing
    // may move, spin, fade out or change colour or size over its life.
    const bool oneParticleOnce = s.releaseCountMin == 1 && s.releaseCountMax == 1 && s.emitterLifespan > 0 &&
                                 s.emitterLifespan == s.releaseTimeMin && s.emitterLifespan == s.releaseTimeMax;
    // Both ends of each range must vanish, since a value is drawn between them.
    const bool still = isZero(s.volumeMin) && isZero(s.volumeMax) && isZero(s.accelerationMin) &&
                       isZero(s.accelerationMax) && isZero(s.speedMin) && isZero(s.speedMax) && isZero(s.spinMin) &&
                       isZero(s.spinMax);
    // Without interpolation a range of colours or sizes is acceptable, because one value is drawn
    // and kept for life.
    const bool unchanging = !s.interpolate || (isZero(s.colorMax - s.colorMin) && isZero(s.sizeMax - s.sizeMin));
    // A fade-in is allowed, as render() works it out from the age; a fade-out is not handled
    // there.
    return oneParticleOnce && still && unchanging && s.fadeOutTime == 0 &&
           s.particleType < ParticleEmitterSettings::DOUBLE_FLAT_PANEL;
}

SingleSpriteParticleEmitter::SingleSpriteParticleEmitter(Device* device, const ParticleEmitterSettings& settings)
    : ParticleEmitter(device, settings)
{
    if (device_ && device_->getDeviceCaps().has(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS))
        acquireBuffers();
    // Size is drawn before colour; swapping the two lines would give different values for the same
    // rand() sequence.
    size_ = randomBetween(settings_.sizeMin, settings_.sizeMax);
    color_ = randomBetween(settings_.colorMin, settings_.colorMax);
}

SingleSpriteParticleEmitter::~SingleSpriteParticleEmitter()
{
    // The references are dropped in the body, while the lock is held. Left to the member
    // destructors they would go after the unlock, and could race with an acquireBuffers() on a
    // loading thread.
    ZKMutex::Lock lock(mutex_);
    vertexBuffer_.reset();
    indexBuffer_.reset();
}

void SingleSpriteParticleEmitter::acquireBuffers()
{
    ZKMutex::Lock lock(mutex_);
    // The first use for a device inserts a pair of empty weak pointers, whose lock() gives null
    // just as an expired one does.
    auto& entry = buffers_[device_];
    SharedBuffer vertices = entry.first.lock();
    SharedBuffer indices = entry.second.lock();
    // The buffers are kept as a pair: if either is gone, both are made anew.
    if (!vertices || !indices) {
        vertices = zkdeviceinterface::makeDeviceShared(
            device_->createVertexBuffer(sizeof(kQuadVertices), kQuadFormat, Device::USAGE_STATIC, kQuadVertices));
        indices = zkdeviceinterface::makeDeviceShared(
            device_->createIndexBuffer(sizeof(kQuadIndices), Device::USAGE_STATIC, kQuadIndices));
        // Returning before the entry and the members are written leaves vertexBuffer_ null, which
        // is what render() tests.
        if (!vertices || !indices)
            return; // tried again at the next draw
        entry = {vertices, indices};
    }
    vertexBuffer_ = std::move(vertices);
    indexBuffer_ = std::move(indices);
}

void SingleSpriteParticleEmitter::update(const glm::dvec3& position, const glm::quat&, float seconds,
                                         const glm::vec3& cameraBack, const glm::vec3& cameraUp,
                                         const glm::vec3& ambient)
{
    glm::vec3 x(0.0f);
    glm::vec3 y(0.0f);
    const glm::vec3 z = cameraBack;
    switch (settings_.particleType) {
    case ParticleEmitterSettings::SPRITE:
        // With back (0, 0, 1) and up (0, 1, 0) this gives (-1, 0, 0), the camera's left. The
        // quad's corners at x = -0.5, with texture coordinate u = 1, thus land on the right, so
        // the image reads the right way round, and the first six indices run counter-clockwise as
        // the camera sees them.
        x = glm::cross(cameraBack, cameraUp);
        y = cameraUp;
        break;
    case ParticleEmitterSettings::FACER:
        x = glm::cross(cameraBack, cameraUp);
        // The world's vertical instead of the camera's up keeps the quad upright when the camera
        // looks up or down.
        y = glm::vec3(0, 1, 0);
        break;
    case ParticleEmitterSettings::FLAT_PANEL:
    case ParticleEmitterSettings::DOUBLE_FLAT_PANEL:
        panelAxes(settings_.startAngleMin * kSpriteDegreesToRadians, x, y);
        break;
    default:
        break;
    }
    glm::dmat4 axes(1.0);
    axes[0] = glm::dvec4(glm::dvec3(x), 0.0);
    axes[1] = glm::dvec4(glm::dvec3(y), 0.0);
    // The quad's vertices have z = 0, so this column does not move them.
    axes[2] = glm::dvec4(glm::dvec3(z), 0.0);
    // Applied from right to left: scale, turn, move. With size (2, 1, 0) the corner (-0.5, 0.5, 0)
    // first becomes (-1, 0.5, 0). Doubles keep precision at positions far from the origin.
    worldMatrix_ = glm::translate(glm::dmat4(1.0), position) * axes * glm::scale(glm::dmat4(1.0), glm::dvec3(size_));
    if (age_ != kStopped)
        age_ += seconds;
    colorMultiplier_ = settings_.multiplyWorldAmbient ? ambient : glm::vec3(1.0f);
}

void SingleSpriteParticleEmitter::render()
{
    if (!device_)
        return;
    const double start = settings_.releaseTimeMin / kSpriteMillisecondsPerSecond;
    const double life = settings_.particleLifespan / kSpriteMillisecondsPerSecond;
    const double fadeIn = settings_.fadeInTime / kSpriteMillisecondsPerSecond;
    // With a release time of 500 ms and a life of 2000 ms the sprite shows from age 0.5 to 2.5. A
    // stopped emitter's age is the largest double, so it falls past the end.
    if (age_ < start || age_ > start + life)
        return;
    if (!vertexBuffer_)
        acquireBuffers();
    if (!vertexBuffer_)
        return;
    float alpha = settings_.opacity;
    // With release at 500 ms and a fade-in of 200 ms, age 0.6 gives half the opacity. A zero
    // fade-in cannot divide by zero: ages below start have already returned.
    if (age_ < start + fadeIn)
        alpha *= static_cast<float>((age_ - start) / fadeIn);

    device_->setBlending(settings_.blend == ParticleEmitterSettings::BLEND_ADDITIVE ? Device::BM_ADDITIVE
                                                                                    : Device::BM_ALPHA);
    device_->setDepthMode(true, false);
    device_->setWorldMatrix(worldMatrix_);
    device_->setRenderMode(Device::RM_MATERIALCOLOR);
    zkdeviceinterface::Material material;
    // Unlit colour programs take the whole colour, alpha included, from the
    // ambient term: the opacity goes there too, or fading would not show.
    material.ambient = glm::vec4(color_ * colorMultiplier_, alpha);
    material.diffuse = glm::vec4(0.0f, 0.0f, 0.0f, alpha);
    material.specular = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.shininess = 1.0f;
    device_->setMaterial(material);
    // A zero result means the buffer was bound. On failure just the draw is skipped; the blending
    // and depth modes are still put back below.
    if (!device_->bindVertexBuffer(vertexBuffer_.get(), kQuadFormat)) {
        device_->bindIndexBuffer(indexBuffer_.get());
        const bool doubleSided = settings_.particleType == ParticleEmitterSettings::DOUBLE_FLAT_PANEL;
        device_->drawIndexedPrimitive(Device::PT_TRIANGLES, 0,
                                      doubleSided ? 2 * kSpriteOneSidedIndices : kSpriteOneSidedIndices);
    }
    device_->setBlending(Device::BM_ALPHA);
    device_->setDepthMode(true, true);
}

} // namespace zk::engine
