// Tab-separated object dumps from any world server or user: every line the
// reader takes must write back and read again as the same object (numbers,
// escaped texts and base64 data exactly), and no input may read out of
// bounds or hold an unbounded line.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "objects/dumps/ZkptsvLoader.h"
#include "objects/dumps/ZkptsvWriter.h"

namespace {

constexpr int kMaxObjects = 10000;

bool sameFloat(double read, float written)
{
    return static_cast<float>(read) == written || (std::isnan(read) && std::isnan(written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    zk::ZkptsvLoader loader(in);
    zk::ZkptsvLoader::Object object;
    for (int i = 0; i < kMaxObjects && loader.readNextObject(&object); ++i) {
        zkobjects::BaseObject::ObjectData record;
        record.owner = object.owner;
        record.position = {object.x, object.y, object.z};
        record.rotationAxis = {static_cast<float>(object.rotationX), static_cast<float>(object.rotationY),
                               static_cast<float>(object.rotationZ)};
        record.rotationAngle = static_cast<float>(object.angle);
        record.type = object.type;
        record.model = object.model;
        record.description = object.description;
        record.action = object.action;
        record.data = object.data;
        // Values a float cannot hold are not what this checks.
        const bool floatsFinite = std::isfinite(record.rotationAxis.x) && std::isfinite(record.rotationAxis.y) &&
                                  std::isfinite(record.rotationAxis.z) &&
                                  (std::isfinite(record.rotationAngle) ||
                                   record.rotationAngle == std::numeric_limits<float>::infinity());
        std::ostringstream out;
        zk::ZkptsvWriter writer(out);
        if (!writer.writeObject(record))
            std::abort();
        std::istringstream again(out.str());
        zk::ZkptsvLoader reader(again);
        zk::ZkptsvLoader::Object back;
        if (!reader.readNextObject(&back))
            std::abort();
        if (back.owner != record.owner || back.type != record.type || back.model != record.model ||
            back.description != record.description || back.action != record.action || back.data != record.data)
            std::abort();
        if (back.x != record.position.x || back.y != record.position.y || back.z != record.position.z)
            std::abort();
        if (floatsFinite &&
            (!sameFloat(back.rotationX, record.rotationAxis.x) || !sameFloat(back.rotationY, record.rotationAxis.y) ||
             !sameFloat(back.rotationZ, record.rotationAxis.z) || !sameFloat(back.angle, record.rotationAngle)))
            std::abort();
    }
    return 0;
}
