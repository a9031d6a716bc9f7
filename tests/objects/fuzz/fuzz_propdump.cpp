// Propdump records from any world server: the first byte picks the dump
// type, the rest is read to its end. Every record read must write back and
// read again as the same record when the writer accepts it, and no input
// may read out of bounds or reserve memory it does not hold.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "objects/dumps/PropdumpLoader.h"

namespace {

constexpr int kMaxRecords = 10000;

bool same(const PropdumpLoader::Object& a, const PropdumpLoader::Object& b)
{
    return a.owner == b.owner && a.time == b.time && a.x == b.x && a.y == b.y && a.z == b.z && a.tilt == b.tilt &&
           a.yaw == b.yaw && a.roll == b.roll && a.type == b.type && a.model == b.model &&
           a.description == b.description && a.action == b.action && a.data == b.data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto type = static_cast<PropdumpLoader::FileType>(1 + data[0] % 4);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    PropdumpLoader loader(in, type);
    PropdumpLoader::Object object;
    for (int i = 0; i < kMaxRecords && loader.readNextObject(&object); ++i) {
        if (type < PropdumpLoader::FILE_TYPE_3)
            object.type = 0;
        std::ostringstream out;
        PropdumpWriter writer(out);
        if (!writer.writeObject(object))
            continue;
        std::istringstream again(out.str());
        PropdumpLoader reader(again, PropdumpLoader::FILE_TYPE_4);
        PropdumpLoader::Object back;
        if (!reader.readNextObject(&back) || !same(back, object))
            std::abort();
    }
    return 0;
}
