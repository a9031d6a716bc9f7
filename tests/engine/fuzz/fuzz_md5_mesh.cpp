// Feeds arbitrary text to the md5mesh reader and, when it accepts the
// text, builds the render data and draws the mesh with CPU skinning on a
// recording device, with and without base-vertex draws.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "engine/formats/MD5MeshLoader.h"
#include "engine/md5/MD5Mesh.h"
#include "tests/support/recording_device/RecordingDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream errors;
    zk::engine::MD5MeshLoader loader(errors);
    if (loader.load(input))
        return 0;
    // What the render data relies on after a successful load.
    if (loader.numJoints() < 1 || loader.numJoints() > zk::engine::MD5MeshLoader::kMaxJoints ||
        loader.numMeshes() < 1 || static_cast<std::size_t>(loader.numMeshes()) > loader.meshes().size())
        std::abort();
    for (const auto& mesh : loader.meshes())
        if (mesh.verts.items().size() != static_cast<std::size_t>(mesh.numverts) ||
            mesh.tris.items().size() != static_cast<std::size_t>(mesh.numtris))
            std::abort();

    zktest::RecordingDevice device;
    device.caps().set(zkdeviceinterface::DeviceCaps::BASE_VERTEX_DRAWS, size % 2 == 0);
    {
        auto renderData = zkdeviceinterface::makeDeviceShared(zk::engine::MD5Mesh::createRenderData(&device, &loader));
        zk::engine::MD5Mesh mesh(renderData);
        mesh.render();
        mesh.render();
        mesh.updatePose();
    }
    if (device.live() != 0)
        std::abort();
    return 0;
}
