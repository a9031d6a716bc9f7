#pragma once
// Pieces shared by the mesh and scene tests: a texture whose device texture
// and alpha flag the test sets, RWX models from inline text, and a texture
// loader that records what meshes ask for.

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/RWXLoader.h"
#include "engine/rwx/RWXData.h"
#include "objectpath/textures/Texture.h"
#include "render/device/Device.h"

namespace meshtest {

class StubTexture final : public zk::engine::Texture {
public:
    explicit StubTexture(zkdeviceinterface::Texture* device = nullptr, bool alpha = false)
        : device_(device), alpha_(alpha)
    {
    }
    zkdeviceinterface::Texture* get() const override { return device_; }
    bool hasAlpha() const override { return alpha_; }
    void set(zkdeviceinterface::Texture* device) { device_ = device; }

private:
    zkdeviceinterface::Texture* device_;
    bool alpha_;
};

// Reads an RWX text; errors fail the calling test through the returned list.
inline std::unique_ptr<CRWXLoader> readRwx(const std::string& text, std::vector<std::string>* errors = nullptr)
{
    std::istringstream input(text);
    return std::make_unique<CRWXLoader>(input, [errors](int line, const std::string& message) {
        if (errors)
            errors->push_back(std::to_string(line) + ": " + message);
    });
}

inline std::shared_ptr<CRWXData> rwxData(const std::string& text, zkdeviceinterface::Device* device)
{
    auto loader = readRwx(text);
    return std::make_shared<CRWXData>(loader.get(), device);
}

// A texture loader that hands out one stub per (name, sRGB) and keeps the
// requests in order as "name/srgb" or "name/linear".
struct TextureLoaderLog {
    std::vector<std::string> requests;
    std::map<std::string, std::shared_ptr<StubTexture>> textures;

    auto loader()
    {
        return [this](zkdeviceinterface::Device*, const std::string& name,
                      bool srgb) -> std::shared_ptr<zk::engine::Texture> {
            requests.push_back(name + (srgb ? "/srgb" : "/linear"));
            auto& texture = textures[name];
            if (!texture)
                texture = std::make_shared<StubTexture>();
            return texture;
        };
    }
};

} // namespace meshtest
