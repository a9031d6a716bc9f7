#include "engine/lights/LightManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zk::engine {

namespace {

// The value devices may use to drop faint lights early: twice the reach
// (at least kMinimumReach) times the brightest channel.
constexpr float kMinimumReach = 2.0f;

float squaredDistance(const glm::vec3& a, const glm::vec3& b)
{
    const glm::vec3 d = a - b;
    const float result = glm::dot(d, d);
    // A light placed at NaN (a broken action) would break the ordering the
    // sort relies on; it goes last instead.
    return std::isnan(result) ? std::numeric_limits<float>::infinity() : result;
}

} // namespace

void LightManager::removeLight(Light* light)
{
    const auto it = std::find(lights_.begin(), lights_.end(), light);
    if (it != lights_.end())
        lights_.erase(it);
}

void LightManager::updateLights(const glm::vec3& cameraPosition, double timeSeconds)
{
    for (Light* light : lights_)
        light->update();

    std::vector<std::pair<float, Light*>> order;
    order.reserve(lights_.size());
    for (Light* light : lights_)
        order.emplace_back(squaredDistance(light->getPosition(), cameraPosition), light);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    positional_.clear();
    positional_.reserve(order.size());
    for (const auto& [distance, light] : order) {
        float factor[3] = {1.0f, 1.0f, 1.0f};
        if (LightAnimator* animator = light->getAnimator())
            animator->getColor(timeSeconds, factor);
        zkdeviceinterface::PositionalLight out;
        out.position = light->getPosition();
        for (int c = 0; c < 3; ++c)
            out.color[c] = std::max(0.0f, light->diffuse()[c] * factor[c]);
        out.direction = light->getDirection();
        out.cutoff = light->getType() == LIGHT_TYPE_SPOT ? light->getCutoff() : kPointLightCutoff;
        out.range = light->getRange();
        out.influence = 2.0f * std::max(kMinimumReach, out.range) * std::max({out.color.r, out.color.g, out.color.b});
        positional_.push_back(out);
    }
}

} // namespace zk::engine
