// Feeds arbitrary bytes through the RWX reader into shared model data and a
// mesh on the recording device, on a device chosen by the first byte, and
// checks that the buffer, the draw ranges and the render modes fit the
// model; then runs the setters with the tags the model uses.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "engine/formats/RWXLoader.h"
#include "engine/rwx/RWXMesh.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

namespace {

class NullTexture final : public zk::engine::Texture {};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    std::istringstream input(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    CRWXLoader loader(input, [](int, const std::string&) {});

    zktest::RecordingDevice device;
    // Bits 0-3: render modes 1, 2, 8, 9 (0 always); bit 4: blue-first
    // colours; bit 5: buffers at load time; bit 6: a refused buffer.
    const int modes[] = {Device::RM_NORMALMAP, Device::RM_NORMALMAP_SPECULARMAP, Device::RM_PRELIGHT,
                         Device::RM_NORMALMAP_PRELIGHT};
    device.caps().set(DeviceCaps::renderModeFlag(Device::RM_DEFAULT));
    for (int bit = 0; bit < 4; ++bit)
        device.caps().set(DeviceCaps::renderModeFlag(modes[bit]), (flags >> bit) & 1);
    device.caps().set(DeviceCaps::BGRA_VERTEX_COLORS, (flags >> 4) & 1);
    device.caps().set(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS, (flags >> 5) & 1);
    device.setFailBufferCreation((flags >> 6) & 1);

    auto shared = std::make_shared<CRWXData>(&loader, &device);
    auto texture = std::make_shared<NullTexture>();
    CRWXMesh mesh(shared, [&](Device*, const std::string&, bool) { return texture; });
    mesh.render();

    if (auto* buffer = dynamic_cast<zktest::RecordingBuffer*>(shared->getVertexBuffer())) {
        if (buffer->contents().size() != size_t(shared->vertexStride()) * shared->vertexCount())
            std::abort();
    }
    for (unsigned g = 0; g < mesh.getGroupCount(); ++g) {
        const CRWXGroup& group = mesh.group(g);
        if (group.firstVertex < 0 || group.vertexCount < 0 ||
            size_t(group.firstVertex) + size_t(group.vertexCount) > shared->vertexCount())
            std::abort();
        const int mode = group.renderMode;
        if (mode >= Device::RM_PRELIGHT && !shared->layout().colors)
            std::abort(); // a prelit mode over a buffer without colours
        mesh.setColor(1, 2, 3, 128, g % 2 == 0, false, std::to_string(shared->group(g).tag));
        mesh.setNormalMap(texture, std::to_string(shared->clumpTag(shared->group(g).clump)));
        mesh.setSpecularMap(texture, "");
        if (mesh.group(g).renderMode >= Device::RM_PRELIGHT && !shared->layout().colors)
            std::abort();
    }
    mesh.setMaterialLocked(true, "0");
    mesh.setTexture(nullptr, "");
    mesh.render();
    return 0;
}
