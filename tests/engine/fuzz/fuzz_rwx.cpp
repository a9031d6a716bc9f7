// Feeds arbitrary bytes to the RWX reader (text, builder, tessellator and
// flattener) and checks what it hands on to the drawing code.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/formats/RWXLoader.h"
#include "engine/formats/RwxLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    CRWXLoader loader(input, [](int, const std::string&) {});

    // Every group must lie inside the vertex list, every clump record inside
    // the index range, and normals and tangents must be finite.
    const auto triangles = static_cast<long long>(loader.vertices.size() / 3);
    if (loader.vertices.size() % 3 != 0 ||
        triangles > static_cast<long long>(zkmodelio::rwx::limits::kMaxFlattenedTriangles))
        std::abort();
    for (const rwx_group& group : loader.groups) {
        if (group.firstTriangle < 0 || group.triangleCount < 0 ||
            group.firstTriangle + static_cast<long long>(group.triangleCount) > triangles)
            std::abort();
        if (group.clump < 0 || static_cast<std::size_t>(group.clump) >= loader.clumpInfos.size())
            std::abort();
    }
    for (const auto& clump : loader.clumpInfos) {
        if (clump.firstIndex < 0 || clump.firstIndex > clump.endIndex || clump.endIndex > triangles * 3)
            std::abort();
    }
    for (const rwx_array_vertex& vertex : loader.vertices) {
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(vertex.normal[i]) || !std::isfinite(vertex.tangent[i]))
                std::abort();
        if (vertex.color[3] != 255)
            std::abort();
    }
    return 0;
}
