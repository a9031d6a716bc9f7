#pragma once
// A local light that an object carries (the light action command): colour,
// place, cone and an optional colour animation. The world's light manager
// reads it on the frame thread; its owner sets it up on whichever thread
// runs the object's commands, under the world's lights mutex.

#include <functional>
#include <memory>
#include <utility>

#include <glm/glm.hpp>

#include "engine/lights/LightAnimator.h"

namespace zk::engine {

// 2 is a spot light; any other value is a point light (the light command
// makes 1).
enum LightType : int {
    LIGHT_TYPE_POINT = 1,
    LIGHT_TYPE_SPOT = 2,
};

class Light {
public:
    struct LightPositionDirection {
        glm::vec3 position{0.0f};
        glm::vec3 direction{0.0f};
    };
    using PositionDirectionCallback = std::function<LightPositionDirection()>;

    static constexpr float kDefaultRange = 1.0f;
    static constexpr float kDefaultMaximumDistance = 1000.0f;

    explicit Light(LightType type) : type_(type) {}
    Light(const Light&) = delete;
    Light& operator=(const Light&) = delete;

    LightType getType() const { return type_; }

    void setAmbient(float r, float g, float b) { ambient_ = {r, g, b}; }
    void setDiffuse(float r, float g, float b) { diffuse_ = {r, g, b}; }
    void setSpecular(float r, float g, float b) { specular_ = {r, g, b}; }
    void getAmbient(float* rgb) const { copy(ambient_, rgb); }
    void getDiffuse(float* rgb) const { copy(diffuse_, rgb); }
    void getSpecular(float* rgb) const { copy(specular_, rgb); }
    const glm::vec3& diffuse() const { return diffuse_; }

    void setPosition(const glm::vec3& position) { position_ = position; }
    void setDirection(const glm::vec3& direction) { direction_ = direction; }
    const glm::vec3& getPosition() const { return position_; }
    const glm::vec3& getDirection() const { return direction_; }

    void setRange(float range) { range_ = range; }
    float getRange() const { return range_; }
    void setMaximumDistance(float distance) { maximumDistance_ = distance; }
    float getMaximumDistance() const { return maximumDistance_; }
    // Spot cone angle in radians.
    void setCutoff(float radians) { cutoff_ = radians; }
    float getCutoff() const { return cutoff_; }

    // Takes ownership; the animator set before is deleted (null: none).
    void setAnimator(LightAnimator* animator);
    void setAnimator(std::unique_ptr<LightAnimator> animator);
    LightAnimator* getAnimator() const { return animator_.get(); }

    void setPositionDirectionCallback(PositionDirectionCallback callback) { callback_ = std::move(callback); }
    // Copies the callback's position and direction into the light, when
    // there is a callback.
    void update();

private:
    static void copy(const glm::vec3& value, float* rgb)
    {
        rgb[0] = value.r;
        rgb[1] = value.g;
        rgb[2] = value.b;
    }

    LightType type_;
    glm::vec3 ambient_{0.0f};
    glm::vec3 diffuse_{0.0f};
    glm::vec3 specular_{0.0f};
    glm::vec3 position_{0.0f};
    glm::vec3 direction_{0.0f};
    float range_ = kDefaultRange;
    float maximumDistance_ = kDefaultMaximumDistance;
    float cutoff_ = 0.0f;
    std::unique_ptr<LightAnimator> animator_;
    PositionDirectionCallback callback_;
};

} // namespace zk::engine
