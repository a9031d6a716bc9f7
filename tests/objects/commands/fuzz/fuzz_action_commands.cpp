// Action text from any builder through every command on standard objects:
// whatever the text, nothing crashes, hangs or reaches out of the world,
// and the objects stay drawable: their matrices finite at any time, their
// scale and range within bounds, every address handed to the desktop a
// web address.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/FrameClock.h"
#include "objects/StandardObjectServices.h"
#include "objects/commands/UrlLauncher.h"
#include "tests/objects/commands/CommandDoubles.h"

namespace {

using commands_test::CommandMesh;
using commands_test::CommandWorld;
using zkobjects::EventOrigin;
using zkobjects::StandardObject;

constexpr int kOwner = 7;

// The frame clock the harness moves: a second per frame.
double gNowSeconds = 100.0;
double testMonotonic()
{
    return gNowSeconds;
}
std::int64_t testUtc()
{
    return 0;
}

std::shared_ptr<StandardObject> makeObject(CommandWorld& world, const std::shared_ptr<CommandMesh::Log>& log,
                                           const std::string& name)
{
    auto object = world.makeStandardObject();
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    data.owner = kOwner;
    object->setObjectData(data);
    object->setInWorld(true);
    object->setMesh(std::make_unique<CommandMesh>(log));
    zk::UserContext* context = world.getUserContext(kOwner);
    ZKMutex::Lock lock(context->getNamedObjectsMutex());
    object->setName(name);
    context->addNamedObject(name, object.get());
    return object;
}

bool finite(const glm::dmat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

void check(StandardObject& object)
{
    // The animators at a few times of day, including ones before the start.
    for (double seconds : {0.0, 0.5, 3.0, 86399.0}) {
        ZKMutex::Lock lock(object.mutex());
        if (zkobjects::CAnimationManager* manager = object.animationManagerLocked()) {
            manager->update(seconds);
            const glm::vec3 offset = manager->getOffset();
            const glm::quat rotation = manager->getRotation().toGlm();
            if (!std::isfinite(offset.x) || !std::isfinite(offset.y) || !std::isfinite(offset.z) ||
                !std::isfinite(rotation.w))
                std::abort();
        }
    }
    if (!finite(object.getWorldMatrix()))
        std::abort();
    ZKMutex::Lock lock(object.mutex());
    const glm::vec3 scale = object.scaleLocked();
    for (int i = 0; i < 3; ++i) {
        if (!(scale[i] > 0.0f && scale[i] <= 1000.0f))
            std::abort();
    }
    if (!(object.visibilityRange() >= 0.0f && object.visibilityRange() <= 1e6f))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    gNowSeconds = 100.0;
    CTiming clock(CTiming::Clocks{testMonotonic, testUtc});
    clock.setActive();
    zktest::RecordingDevice device;
    device.caps().set(zkdeviceinterface::DeviceCaps::renderModeFlag(zkdeviceinterface::Device::RM_NORMALMAP));
    CommandWorld world(&device);
    zkobjects::ActionInterpreter::setAllowMaterialCommand(size % 2 == 0);
    auto log = std::make_shared<CommandMesh::Log>();
    auto object = makeObject(world, log, "door");
    auto other = makeObject(world, log, "door");
    world.avatar = makeObject(world, log, "me");

    const EventOrigin origins[] = {EventOrigin(), EventOrigin(kOwner, false), EventOrigin::localClick(kOwner),
                                   EventOrigin(3, true)};
    for (const char* trigger : {"create", "activate", "bump", "adone"}) {
        for (const EventOrigin& origin : origins) {
            zkobjects::ActionContext context;
            context.origin = origin;
            context.object = object;
            context.ownerId = kOwner;
            context.userContext = world.getUserContext(kOwner);
            world.services()->actionInterpreter().runAction(text, trigger, context);
            log->take();
        }
    }
    // A few frames: render tasks, then the "adone" tasks that are due (an
    // "adone" may start the next run, due a frame later at the earliest).
    for (int frame = 0; frame < 3; ++frame) {
        gNowSeconds += 1.0;
        clock.update();
        world.runRenderTasks();
        world.scheduler.run(static_cast<unsigned long>(CTiming::getTimeMilliseconds()));
        log->take();
    }
    for (const std::string& event : world.takeEvents()) {
        if (event.rfind("url ", 0) == 0 && !zkobjects::isBrowserAddress(event.substr(4)))
            std::abort();
        if (event.rfind("link ", 0) == 0 && !zkobjects::isBrowserAddress(event.substr(5)))
            std::abort();
    }
    for (const auto& checked : {object, other})
        check(*checked);
    return 0;
}

// Fontconfig and pango keep their caches for the life of the process.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
