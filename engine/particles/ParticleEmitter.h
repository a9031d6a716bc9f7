#pragma once
// Particle emitters: the settings record of an emitter object and the base
// of the engine's emitters, a CMesh with three more operations. The owning
// object makes an emitter from its settings text, starts it, and each frame
// sets the particle texture and mask on the device, then calls update()
// and render().
//
// Threads: emitters are made on the thread that loads the object; update(),
// render() and destruction (which frees device buffers) run on the render
// thread. No lock of their own.

#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/mesh/Mesh.h"
#include "render/device/Device.h"

namespace zk::engine {

// Times in milliseconds, angles in degrees, lengths in model units.
struct ParticleEmitterSettings {
    enum ParticleType : int { SPRITE = 0, FACER = 1, FLAT_PANEL = 2, DOUBLE_FLAT_PANEL = 3 };
    enum Blend : int { BLEND_NORMAL = 0, BLEND_ADDITIVE = 1 };

    int emitterLifespan = 0; // 0: unlimited
    int releaseCountMin = 0;
    int releaseCountMax = 0;
    int releaseTimeMin = 0;
    int releaseTimeMax = 0;
    bool interpolate = false;          // colour and size change over a particle's life
    bool multiplyWorldAmbient = false; // colours times the world's ambient colour
    std::string texture;
    std::string mask;
    std::string tag;
    int particleType = SPRITE;
    int blend = BLEND_NORMAL;
    int layer = 1; // first, second or third transparent scene layer (0-2)
    glm::vec3 volumeMin{0.0f};
    glm::vec3 volumeMax{0.0f};
    int particleLifespan = 0;
    int fadeInTime = 0;
    int fadeOutTime = 0;
    float opacity = 1.0f;
    glm::vec3 colorMin{0.0f}; // red, green, blue, 0 to 1
    glm::vec3 colorMax{0.0f};
    glm::vec3 sizeMin{0.0f}; // width, height, depth
    glm::vec3 sizeMax{0.0f};
    glm::vec3 accelerationMin{0.0f};
    glm::vec3 accelerationMax{0.0f};
    glm::vec3 speedMin{0.0f};
    glm::vec3 speedMax{0.0f};
    glm::vec3 startAngleMin{0.0f};
    glm::vec3 startAngleMax{0.0f};
    glm::vec3 spinMin{0.0f}; // degrees per second
    glm::vec3 spinMax{0.0f};
};

// Integers, flags and strings exactly (texture names case-sensitively);
// opacity and every vector within 1e-4 (vectors by Euclidean distance).
bool operator==(const ParticleEmitterSettings& a, const ParticleEmitterSettings& b);

class ParticleEmitter : public CMesh {
public:
    ParticleEmitter(zkdeviceinterface::Device* device, const ParticleEmitterSettings& settings);

    // (volume minimum, volume maximum).
    BoundingBox boundingBox() const override;

    // Once per frame before render(): the object's position and rotation,
    // the frame time in seconds, the camera's backward and up axes and the
    // world's ambient colour.
    virtual void update(const glm::dvec3& position, const glm::quat& rotation, float seconds,
                        const glm::vec3& cameraBack, const glm::vec3& cameraUp, const glm::vec3& ambient) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    const ParticleEmitterSettings& settings() const { return settings_; }

protected:
    // A value between minimum and maximum from the C library's rand(), as
    // every emitter draws them: minimum + (maximum - minimum) x rand() x 2^-31.
    static float randomBetween(float minimum, float maximum);
    static glm::vec3 randomBetween(const glm::vec3& minimum, const glm::vec3& maximum);
    // minimum, plus rand() modulo (maximum - minimum) when they differ.
    static long long randomCount(int minimum, int maximum);
    // The X and Y axes turned by angles in radians about X, Y and Z: the
    // rotation Rx(x) Ry(y) Rz(z), right-handed.
    static void panelAxes(const glm::vec3& angles, glm::vec3& xAxis, glm::vec3& yAxis);
    // A colour component 0..1 (or beyond) as a byte, clamped.
    static std::uint8_t colorByte(float value);

    ParticleEmitterSettings settings_;
    glm::vec3 cameraBack_{0.0f};
    glm::vec3 cameraUp_{0.0f};
    zkdeviceinterface::Device* device_;
};

} // namespace zk::engine
