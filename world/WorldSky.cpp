/*
 * Turns world settings into the values and textures of a sky object and draws it. init picks the
 * object and has to succeed before updateSettings can reach it, since init does not pass on
 * settings stored earlier. Each updateSettings builds a complete new set of values, keeps it in
 * settings_ and hands it over, while cloud textures stay here and are bound at draw time. Without
 * a sky object, update and render do nothing.
 */
#include "world/WorldSky.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/sky/BasicSky.h"
#include "foundation/Log.h"
#include "world/UrlPolicy.h"

namespace zk {
namespace {

const char* const kSkyColorKeys[4] = {"sky_color1", "sky_color2", "sky_color3", "sky_color4"};
const char* const kCloudKeys[2] = {"sky_clouds1", "sky_clouds2"};
const char* const kCloudColorKeys[2] = {"sky_clouds1_color", "sky_clouds2_color"};
const char* const kCloudScaleKeys[2] = {"sky_clouds1_scale", "sky_clouds2_scale"};
const char* const kCloudVelocityKeys[2] = {"sky_clouds1_velocity", "sky_clouds2_velocity"};

// A colour component from the server: within 0..1 (NaN counts as 0), so
// that raising it to a power stays a colour.
float component(float value)
{
    // std::clamp would let NaN through, so non-finite values are sorted out first: plus infinity
    // gives 1, minus infinity and NaN give 0.
    return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : (value > 0.0f ? 1.0f : 0.0f);
}

float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

WorldSky::WorldSky(zkdeviceinterface::Device* device, TextureSource textures)
    : device_(device), textures_(std::move(textures))
{
}

WorldSky::~WorldSky()
{
    // The sky object goes before the textures bound for it; left to member order, the textures
    // would be destroyed first.
    sky_.reset();
    for (auto& texture : cloudTextures_)
        texture.reset();
}

bool WorldSky::init()
{
    if (!device_)
        return false;
    sky_.reset(device_->createSky());
    if (sky_)
        return true;
    // The deleter releases the basic sky if its init fails, and sky_ stays null. On success
    // basic.release() only hands over the pointer.
    std::unique_ptr<zk::engine::BasicSky, SkyRelease> basic(new zk::engine::BasicSky());
    if (!basic->init(device_))
        return false;
    sky_.reset(basic.release());
    return true;
}

std::shared_ptr<zk::engine::Texture> WorldSky::fetchCloud(const std::string& name) const
{
    if (name.empty() || !textures_)
        return nullptr;
    const bool fullAddress = urlpolicy::isFullAddress(name);
    if (fullAddress && !urlpolicy::isFetchableAddress(name)) {
        LOG_WARNING("Sky: cloud texture address is not http or https, not fetched: %s\n", name.c_str());
        return nullptr;
    }
    return textures_(name, !fullAddress, true);
}

void WorldSky::updateSettings(const zk::util::Settings& settings)
{
    std::string srgb;
    const bool srgbColors = !(settings.get("sky_srgb_colors", &srgb) && srgb == "0");
    const float gamma = device_ ? device_->getGamma() : 1.0f;
    // A missing setting or any value but "0" raises colours to the gamma. With gamma 2.2, 0.5
    // becomes about 0.22; with "0" the inverse power makes it about 0.73.
    const float power = srgbColors ? gamma : 1.0f / gamma;

    zkdeviceinterface::SkySettings next;
    for (int i = 0; i < 4; ++i) {
        const glm::vec3 color = settings.get<glm::vec3>(kSkyColorKeys[i], glm::vec3(kDefaultSkyColor));
        for (int c = 0; c < 3; ++c)
            next.skyColor[i][c] = std::pow(component(color[c]), power);
    }
    for (int layer = 0; layer < 2; ++layer) {
        const glm::vec4 color = settings.get<glm::vec4>(
            kCloudColorKeys[layer],
            glm::vec4(kDefaultSkyColor, kDefaultSkyColor, kDefaultSkyColor, kDefaultCloudOpacity));
        for (int c = 0; c < 3; ++c)
            next.cloudColor[layer][c] = std::pow(component(color[c]), power);
        // Opacity is clamped but not raised to the power, which is for colour alone.
        next.cloudColor[layer][3] = component(color[3]);
        const glm::vec2 scale = settings.get<glm::vec2>(kCloudScaleKeys[layer], glm::vec2(kDefaultCloudScale));
        const glm::vec2 velocity = settings.get<glm::vec2>(kCloudVelocityKeys[layer], glm::vec2(kDefaultCloudVelocity));
        for (int c = 0; c < 2; ++c) {
            next.cloudScale[layer][c] = finiteOr(scale[c], kDefaultCloudScale);
            next.cloudVelocity[layer][c] = finiteOr(velocity[c], kDefaultCloudVelocity);
        }

        std::string name;
        settings.get(kCloudKeys[layer], &name);
        // The name is remembered even when the fetch gives null, so a failed one is not tried
        // again until the name changes. An empty name drops the texture.
        if (name != cloudNames_[layer]) {
            cloudTextures_[layer] = fetchCloud(name);
            cloudNames_[layer] = name;
        }
    }
    settings_ = next;
    if (sky_)
        sky_->setSettings(settings_);
}

void WorldSky::update(double elapsedMilliseconds)
{
    if (sky_)
        sky_->update(elapsedMilliseconds);
}

void WorldSky::render()
{
    if (!sky_ || !device_)
        return;
    device_->setTexture(cloudTextures_[0] ? cloudTextures_[0]->get() : nullptr, 0);
    device_->setTexture(cloudTextures_[1] ? cloudTextures_[1]->get() : nullptr, 1);
    sky_->render();
}

} // namespace zk
