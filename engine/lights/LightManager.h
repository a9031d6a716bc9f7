#pragma once
// The world's active local lights, turned each frame into the positional
// lights of the scene record, nearest to the camera first. No lock of its
// own: the world serialises addLight, removeLight and updateLights with its
// lights mutex. updateLights (and with it every animator and position
// callback) runs on the frame thread.

#include <vector>

#include <glm/glm.hpp>

#include "engine/lights/Light.h"
#include "render/device/Device.h"

namespace zk::engine {

class LightManager {
public:
    // The cutoff the devices take for "no cone": the float nearest 2 pi.
    static constexpr float kPointLightCutoff = 6.2831855f;

    // The light stays owned by the caller and must be removed before it goes.
    void addLight(Light* light) { lights_.push_back(light); }
    // Removes the first occurrence; a light never added changes nothing.
    void removeLight(Light* light);

    // Updates every light, sorts them by distance from the camera and
    // rebuilds the positional-light list (timeSeconds: the frame time).
    void updateLights(const glm::vec3& cameraPosition, double timeSeconds);

    std::vector<zkdeviceinterface::PositionalLight> getLights() const { return positional_; }
    const std::vector<zkdeviceinterface::PositionalLight>& lights() const { return positional_; }

private:
    std::vector<Light*> lights_;
    std::vector<zkdeviceinterface::PositionalLight> positional_;
};

} // namespace zk::engine
