// Model archives from any world server: whatever the bytes, choosing the
// member, reading it with its format's reader and sharing the data must end
// in a mesh or none, within the size cap, without crashing. The first input
// byte picks the object's model ending.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/FuzzInputFile.h"
#include "tests/support/recording_device/RecordingDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::FuzzInputFile file("model.zip");
    static const char* const kEndings[] = {"rwx", "obj", "md5mesh", "md2", ""};
    if (size == 0)
        return 0;
    const std::string ending = kEndings[data[0] % 5];
    if (!file.write(data + 1, size - 1))
        return 0;
    zktest::RecordingDevice device;
    objects_test::FakeWorld world(&device);
    std::unique_ptr<CMesh> first = world.services()->createMeshFromFile(file.path(), ending);
    // The second read comes from the shared data when the first made some.
    std::unique_ptr<CMesh> second = world.services()->createMeshFromFile(file.path(), ending);
    if (first && !second)
        std::abort();
    first.reset();
    second.reset();
    world.runRenderTasks();
    return 0;
}
