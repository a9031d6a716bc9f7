#include "objects/StandardObjectServices.h"

#include <glm/gtc/constants.hpp>

#include "objects/ActionInterpreter.h"

namespace zkobjects {

namespace {

constexpr const char* kDefaultTextureExtension = ".jpg";

} // namespace

StandardObjectServices::StandardObjectServices(IObjectWorld* world)
    : world_(world), lifetime_(std::make_shared<int>(0))
{
    textureLoader_ = [this](zkdeviceinterface::Device*, const std::string& name,
                            bool sRGB) -> std::shared_ptr<zk::engine::Texture> {
        if (name.empty() || !world_)
            return nullptr;
        if (name.find('.') == std::string::npos)
            return world_->getTexture(name + kDefaultTextureExtension, true, sRGB);
        return world_->getTexture(name, true, sRGB);
    };
    interpreter_ = std::make_unique<ActionInterpreter>(this);
}

StandardObjectServices::~StandardObjectServices()
{
    // Objects that outlive the world see this and stop reaching it.
    lifetime_.reset();
    interpreter_.reset();
}

void StandardObjectServices::deleteMeshOnRenderThread(std::unique_ptr<CMesh> mesh)
{
    if (!mesh)
        return;
    std::shared_ptr<CMesh> held(std::move(mesh));
    world_->runOnRenderThread([held]() mutable { held.reset(); });
}

float StandardObjectServices::getViewRotation() const
{
    return world_->getViewRotation() * (glm::pi<float>() / 180.0f);
}

} // namespace zkobjects
