// World settings from a world server: any key=value text applied through
// the listeners and the full pass must leave a world whose next frames
// hand the device finite numbers (camera, light, fog, sky colours) and
// whose object path stays http or https, and whose terrain, however far
// the far plane, makes only a frame's share of tiles in a frame.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "objectpath/ObjectPath.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "world/GuiBridge.h"
#include "world/ObjectTerrain.h"
#include "world/UrlPolicy.h"
#include "world/World.h"
#include "world/WorldSky.h"

namespace {

void prepareEnvironment()
{
    static const bool done = [] {
        const std::string root = "/tmp/quelora-fuzz-world-" + std::to_string(getpid());
        zk::paths::createFolders(root + "/config", 0700);
        zk::paths::createFolders(root + "/cache", 0700);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        // No audio device: the fuzzer need not open OpenAL per input.
        ConfigFile::standardConfig()->setBool("sound", false);
        return true;
    }();
    (void)done;
}

bool finite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prepareEnvironment();
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    ConfigFile file(text);

    zktest::RecordingDevice device;
    device.setGamma(2.2f);
    device.setProvidesSky(size % 2 == 0);
    {
        World::Options options;
        options.startObjectPath = false;
        World world(nullptr, &device, options);
        world.setLocalUser(1, "Fuzz");
        world.reset();
        world.setWorldSettings(file.getValues());
        world.reloadWorldSettings();
        world.teleportToEntryPoint();
        world.render();
        world.render();

        const zkdeviceinterface::ProjectionDescription projection = world.currentCamera()->description().projection;
        for (float parameter : projection.params)
            check(std::isfinite(parameter));
        check(finite(world.lightAmbient()) && finite(world.lightDiffuse()) && finite(world.lightSpecular()));
        check(finite(world.lightDirection()) && std::fabs(glm::length(world.lightDirection()) - 1.0f) < 1e-3f);
        check(finite(world.fogColor()));
        check(finite(glm::vec3(world.eyePosition())));
        check(std::isfinite(world.viewDistance()) && world.viewDistance() <= world.maxViewDistance() + 1e-3f);
        check(zk::urlpolicy::isFetchableAddress(world.getObjectPath()->getObjectPath()));
        // However far the far plane, two frames make two frames' share of tiles.
        if (auto* terrain = dynamic_cast<zk::ObjectTerrain*>(world.getTerrainObject()))
            check(terrain->object()->terrain()->tileCount() <= 2 * zkobjects::TerrainObject::kTilesMadePerFrame);
        if (zk::WorldSky* sky = world.sky()) {
            for (const auto& colour : sky->settings().skyColor)
                for (float component : colour)
                    check(component >= 0.0f && component <= 1.0f);
        }
    }
    CSimplePlaceHolderMesh::releaseInstance();
    return 0;
}
