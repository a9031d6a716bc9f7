#include "tests/objects/avatars/AvatarTestSupport.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

#include "engine/formats/MD5MeshLoader.h"
#include "engine/formats/RWXLoader.h"
#include "engine/md5/MD5Mesh.h"
#include "engine/rwx/RWXData.h"
#include "engine/rwx/RWXMesh.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/support/TextLibrarySanitizers.h"

namespace avatars_test {

std::string makeFolder(const std::string& tag)
{
    const char* base = std::getenv("QUELORA_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0755);
    std::string pattern = root + "/avatars-" + tag + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::unique_ptr<CMesh> rwxMesh(objects_test::FakeWorld& world, const char* text)
{
    std::istringstream stream(text);
    const CRWXLoader loader(stream);
    auto data = std::make_shared<CRWXData>(&loader, world.getGraphicsDevice(), world.renderTaskQueue());
    return std::make_unique<CRWXMesh>(data, world.services()->textureLoader());
}

std::unique_ptr<CMesh> md5Mesh(objects_test::FakeWorld& world)
{
    zk::engine::MD5MeshLoader loader;
    std::istringstream stream(modeltest::kOneJointModel);
    if (loader.load(stream))
        return nullptr;
    auto data = zkdeviceinterface::makeDeviceShared(
        zk::engine::MD5Mesh::createRenderData(world.getGraphicsDevice(), &loader));
    return std::make_unique<zk::engine::MD5Mesh>(data);
}

std::string seqText(float degrees)
{
    std::ostringstream text;
    text << "AWSQ version=1 limbs=1 duration=1000\npelvis frames=2\n0 0 1 0 " << degrees << " 0.5 0 0.5\n1000 0 1 0 "
         << degrees << " 0.5 0 0.5\n";
    return text.str();
}

const char* const kTurnAnim = R"(MD5Version 10
numFrames 1
numJoints 1
frameRate 24
numAnimatedComponents 0
hierarchy {
	"root" -1 0 0
}
baseframe {
	( 0 0 0 ) ( 0 0.5 0 )
}
frame 0 {
}
)";

std::string quadRwx(float minY, float maxY)
{
    std::ostringstream text;
    text << "modelbegin\nclumpbegin\nvertex 0 " << minY << " 0\nvertex 1 " << minY << " 0\nvertex 1 " << maxY
         << " 0\nvertex 0 " << maxY << " 0\nquad 1 2 3 4\nclumpend\nmodelend\n";
    return text.str();
}

namespace {

// Labels read the preferences: the tests get a folder of their own, so
// that nothing they set reaches the user's.
[[maybe_unused]] const bool kPrivatePreferences = [] {
    const std::string folder = makeFolder("config");
    return !folder.empty() && ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1) == 0;
}();

} // namespace

} // namespace avatars_test

// Fontconfig, Pango and Cairo keep their caches for the life of the process.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AVATAR_TESTS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define AVATAR_TESTS_TSAN 1
#endif

#ifdef AVATAR_TESTS_TSAN
// The text libraries (fontconfig, GLib, Pango, HarfBuzz, ...) are not built
// with ThreadSanitizer: their lazy set-up with atomics shows as races
// inside them. Reports stay on code of ours.
extern "C" const char* __tsan_default_suppressions()
{
    return QUELORA_TEXT_LIBRARY_RACES;
}
#endif
