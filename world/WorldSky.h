#pragma once
// The sky of a world that turns its sky on (world setting "sky" = "1"): a
// coloured dome with up to two moving cloud layers. It wraps one sky
// object: the device's own when the device offers one, else the engine's
// basic sky (colours only). The world makes it, feeds it the world settings
// whenever they change and draws it in the background pass.
//
// Render thread only (the world's frame and its setting appliers, which
// run on the main thread that also draws on this platform).

#include <functional>
#include <memory>
#include <string>

#include "foundation/Settings.h"
#include "objectpath/textures/Texture.h"
#include "render/device/Device.h"

namespace zk {

class WorldSky {
public:
    // Where cloud textures come from: (name, relative to the object path,
    // sRGB). The world passes its texture manager's get.
    using TextureSource =
        std::function<std::shared_ptr<zk::engine::Texture>(const std::string& name, bool relative, bool sRGB)>;

    // Defaults of the settings read by updateSettings.
    static constexpr float kDefaultSkyColor = 1.0f;
    static constexpr float kDefaultCloudOpacity = 0.0f;
    static constexpr float kDefaultCloudScale = 1.0f;
    static constexpr float kDefaultCloudVelocity = 0.0f;

    WorldSky(zkdeviceinterface::Device* device, TextureSource textures);
    ~WorldSky();
    WorldSky(const WorldSky&) = delete;
    WorldSky& operator=(const WorldSky&) = delete;

    // Makes the sky object; false when neither the device nor the basic sky
    // can give one (the world then drops this sky).
    bool init();
    // Applies "sky_srgb_colors", "sky_color1".."sky_color4", the cloud
    // colours, scales, velocities and names. Fetches a cloud texture only
    // when its name changed; a full address is fetched only over http or
    // https.
    void updateSettings(const zk::util::Settings& settings);
    // Moves the clouds by the frame's elapsed milliseconds.
    void update(double elapsedMilliseconds);
    // Binds cloud layer 1 to unit 0 and layer 2 to unit 1, then draws.
    void render();

    // What the sky object was last given (for tests and diagnostics).
    const zkdeviceinterface::SkySettings& settings() const { return settings_; }
    const std::string& cloudName(int layer) const { return cloudNames_[layer]; }
    zk::engine::Texture* cloudTexture(int layer) const { return cloudTextures_[layer].get(); }

private:
    struct SkyRelease {
        void operator()(zkdeviceinterface::ISky* sky) const
        {
            if (sky)
                sky->release();
        }
    };

    std::shared_ptr<zk::engine::Texture> fetchCloud(const std::string& name) const;

    std::unique_ptr<zkdeviceinterface::ISky, SkyRelease> sky_;
    zkdeviceinterface::Device* device_;
    std::shared_ptr<zk::engine::Texture> cloudTextures_[2];
    std::string cloudNames_[2];
    TextureSource textures_;
    zkdeviceinterface::SkySettings settings_;
};

} // namespace zk
