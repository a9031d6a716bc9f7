// Avatar list files from any world server: reading them within the limits,
// taking the definitions, and making every kind of avatar object from them
// (each reads its own keys) must hold for any bytes.
#include <cstdint>
#include <string_view>

#include "objects/avatars/AvatarList.h"
#include "objects/avatars/AvatarManager.h"

namespace {

// Types tried per input: the first definitions and one past the end.
constexpr unsigned kTypesTried = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zk::AvatarListReader::Result read = zk::AvatarListReader::parseQuietly(text);
    zk::AvatarManager manager(nullptr);
    manager.avatarAdd(7, "guest", 1, glm::vec3(1.0f), glm::vec3(0.0f, 90.0f, 0.0f), 42, "", "");
    manager.loadAvatarList(read.document);
    for (unsigned type = 0; type < kTypesTried; ++type)
        manager.createAvatarObject(1, "fuzz", type);
    (void)manager.getAvatarList();
    return 0;
}
