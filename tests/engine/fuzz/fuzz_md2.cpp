// Feeds arbitrary bytes to the MD2 mesh (reader and key-frame decoding) and
// draws what it accepts on a recording device, moving through the frames.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/md2/MD2Mesh.h"
#include "tests/support/recording_device/RecordingDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    zktest::RecordingDevice device;
    {
        CMD2Mesh mesh(input, &device);
        if (mesh.valid()) {
            int stride = 0;
            if (mesh.getVertexCount() > 0 && (!mesh.getVertices(stride) || stride != CMD2Mesh::kVertexStride))
                std::abort();
            mesh.render();
            mesh.meshCommand("animation", "1 3");
            mesh.meshCommand("framerate", "1000");
            mesh.render();
            if (mesh.blendBuffer().size() != mesh.getVertexCount())
                std::abort();
        }
    }
    if (device.live() != 0)
        std::abort();
    return 0;
}
