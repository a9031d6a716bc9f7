/*
 * Builds the action interpreter and the model texture loader for one world, then passes requests
 * from objects and action commands on to it. An action enters through runObjectAction, which packs
 * the object, its owner and the event into a context for the interpreter. Camera changes, mesh
 * release and some sign loads are queued as render-thread tasks, so a caller must not count on
 * their effect when the call returns. The camera tasks capture the world pointer instead of the
 * services.
 */
#include "objects/StandardObjectServices.h"

#include <glm/gtc/constants.hpp>

#include "engine/camera/Camera.h"
#include "objectpath/textures/SignTexture.h"
#include "objectpath/textures/WebTexture.h"
#include "objects/ActionInterpreter.h"
#include "objects/commands/ActionCommands.h"
#include "objects/groups/ContentHooks.h"
#include "objects/labels/LabelPlates.h"
#include "objects/labels/LabelRasteriser.h"
#include "render/device/Device.h"

namespace zkobjects {

namespace {

constexpr const char* kDefaultTextureExtension = ".jpg";
// The avatar's eye above its feet, in world units.
constexpr float kEyeHeight = 0.175f;

} // namespace

// Only the expiry of lifetime_ carries meaning; the integer it holds is a dummy.
StandardObjectServices::StandardObjectServices(IObjectWorld* world)
    : world_(world), lifetime_(std::make_shared<int>(0)), labelRasteriser_(std::make_shared<LabelRasteriser>())
{
    // The loader captures this, so it must not be called once the services are destroyed.
    textureLoader_ = [this](zkdeviceinterface::Device*, const std::string& name,
                            bool sRGB) -> std::shared_ptr<zk::engine::Texture> {
        if (name.empty() || !world_)
            return nullptr;
        // The test is for a dot anywhere in the name: "wood" is requested as "wood.jpg", while
        // "wood.png" and "wood.v2" pass unchanged.
        if (name.find('.') == std::string::npos)
            return world_->getTexture(name + kDefaultTextureExtension, true, sRGB);
        return world_->getTexture(name, true, sRGB);
    };
    interpreter_ = std::make_unique<ActionInterpreter>(this);
    // "sound", "noise" and "group" reach the object sounds and groups.
    ActionCommandHooks hooks;
    // The hooks must be filled before registration, which receives them along with the
    // interpreter.
    addContentHooks(hooks);
    registerActionCommands(*interpreter_, hooks);
}

StandardObjectServices::~StandardObjectServices()
{
    // Objects that outlive the world see this and stop reaching it.
    lifetime_.reset();
    // A label that outlives the world may still hold the rasteriser: its
    // thread ends here all the same.
    labelRasteriser_->stop();
    // Reset by hand because members die in reverse order of declaration, which would destroy
    // webPages_ and labelPlates_ before the interpreter.
    interpreter_.reset();
}

// Without a device nothing is stored, so a later call tries again; once made, the plates are kept.
// The unlocked check relies on one calling thread.
LabelPlates* StandardObjectServices::labelPlates()
{
    if (!labelPlates_ && world_)
        if (zkdeviceinterface::Device* device = world_->getGraphicsDevice())
            labelPlates_ = std::make_unique<LabelPlates>(device, world_->renderTaskQueue());
    return labelPlates_.get();
}

bool StandardObjectServices::runObjectAction(std::shared_ptr<StandardObject> object, int ownerId,
                                             const std::string& action, const std::string& trigger,
                                             const EventOrigin& origin)
{
    ActionContext context;
    context.object = std::move(object);
    context.origin = origin;
    context.ownerId = ownerId;
    // Names and tags resolve in the owner's context, whoever caused the event.
    context.userContext = getUserContext(ownerId);
    return interpreter_->runAction(action, trigger, context);
}

void StandardObjectServices::deleteMeshOnRenderThread(std::unique_ptr<CMesh> mesh)
{
    if (!mesh)
        return;
    // The task holds the only reference: a copy left here would be the last
    // one whenever the render thread ran the task first, and the mesh would
    // then be destroyed on this thread.
    std::shared_ptr<CMesh> held(std::move(mesh));
    // The lambda is mutable because a captured pointer is otherwise const and could not be reset.
    world_->runOnRenderThread([held = std::move(held)]() mutable { held.reset(); });
}

float StandardObjectServices::getViewRotation() const
{
    return world_->getViewRotation() * (glm::pi<float>() / 180.0f);
}

void StandardObjectServices::moveTo(const glm::vec3& position, float yaw, bool relative, zk::Altitude altitude)
{
    glm::vec3 target = position;
    // With the eye at (10, 1.175, 5), a relative (0, 0, 2) gives the target (10, 1, 7). The yaw
    // stays absolute in either case.
    if (relative) {
        target += glm::vec3(world_->getViewPosition());
        target.y -= kEyeHeight;
    }
    world_->warpAvatar(target, altitude);
    world_->setViewYaw(yaw);
}

void StandardObjectServices::setCameraMode(int mode)
{
    IObjectWorld* world = world_;
    world_->runOnRenderThread([world, mode] { world->setCameraMode(mode); });
}

void StandardObjectServices::setCustomCamera(std::unique_ptr<zk::engine::Camera> camera)
{
    IObjectWorld* world = world_;
    // Held by the task so that a task the world never runs frees it too.
    auto held = std::make_shared<std::unique_ptr<zk::engine::Camera>>(std::move(camera));
    // release() hands the camera over to the world, so the holder is empty afterwards and frees
    // nothing.
    world_->runOnRenderThread([world, held] { world->setCustomCamera(held->release(), true); });
}

void StandardObjectServices::setCustomCamera(zk::engine::Camera* camera)
{
    IObjectWorld* world = world_;
    // The raw pointer is captured, so the camera must outlive the queued task and its use by the
    // world.
    world_->runOnRenderThread([world, camera] { world->setCustomCamera(camera, false); });
}

std::shared_ptr<zk::engine::WebTexture> StandardObjectServices::createWebTexture(const std::string& url, int width,
                                                                                 int height, bool keyboardFocus,
                                                                                 bool muted, const glm::dvec3& position)
{
    auto page = std::make_shared<zk::engine::WebTexture>(url, width, height, keyboardFocus, muted,
                                                         world_->renderTaskQueue());
    zkdeviceinterface::Device* device = world_->getGraphicsDevice();
    const std::weak_ptr<zk::engine::WebTexture> weak = page;
    // The page's cost is its pixel count, 1024 by 512 giving 524288, widened to 64 bits before
    // multiplying so that large sizes don't overflow int. The callback holds the page weakly and
    // does nothing if it has gone.
    webPages_.request(page, static_cast<std::uint64_t>(page->width()) * static_cast<std::uint64_t>(page->height()),
                      position, url, [weak, device] {
                          if (const auto opened = weak.lock())
                              opened->load(device);
                      });
    return page;
}

std::shared_ptr<CSignTexture> StandardObjectServices::getSignTexture(const zk::texture::SignDescription& description)
{
    std::shared_ptr<CSignTexture> sign = zk::texture::SignTextureManager::get(description);
    zkdeviceinterface::Device* device = world_->getGraphicsDevice();
    // The task's shared pointer keeps the sign alive until it has loaded.
    if (sign && device && !device->getDeviceCaps().has(zkdeviceinterface::DeviceCaps::ANY_THREAD_TEXTURES))
        world_->runOnRenderThread([sign, device] { sign->load(device); });
    return sign;
}

} // namespace zkobjects
