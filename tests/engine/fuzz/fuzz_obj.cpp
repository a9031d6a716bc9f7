// Feeds arbitrary bytes to the OBJ reader and builds the render data and
// mesh from what it accepts; every index must stay inside its list and no
// triangle may be lost.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "engine/formats/ObjParser.h"
#include "engine/obj/OBJMesh.h"
#include "engine/obj/OBJRenderData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zk::engine::OBJParser parser;
    const bool loaded = parser.load(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& corners = parser.triangleIndices();
    if (loaded != !corners.empty() || corners.size() % 3 != 0)
        std::abort();
    for (const auto& c : corners) {
        if (c.position < 0 || std::size_t(c.position) >= parser.vertices().size() ||
            c.texCoord >= int(parser.texCoords().size()) || c.normal >= int(parser.normals().size()))
            std::abort();
    }
    unsigned int end = 0;
    for (const auto& group : parser.renderGroups()) {
        if (group.firstCorner != end || group.endCorner < group.firstCorner ||
            (group.endCorner - group.firstCorner) % 3)
            std::abort();
        end = group.endCorner;
    }
    if (end != corners.size())
        std::abort();
    if (!loaded)
        return 0;
    auto render = std::make_shared<zk::engine::OBJRenderData>(parser, std::map<std::string, zk::engine::MTLMaterial>(),
                                                              nullptr);
    // Every triangle kept, every index inside its chunk's vertices.
    if (render->indices().size() != corners.size())
        std::abort();
    for (const auto& chunk : render->chunks()) {
        if (std::size_t(chunk.firstVertex) + chunk.vertexCount > render->vertices().size() ||
            std::size_t(chunk.firstIndex) + chunk.indexCount > render->indices().size())
            std::abort();
        for (std::uint32_t i = chunk.firstIndex; i < chunk.firstIndex + chunk.indexCount; ++i)
            if (render->indices()[i] >= chunk.vertexCount)
                std::abort();
    }
    zk::engine::OBJMesh mesh(render, nullptr);
    mesh.setColor(255, 0, 0, 255, false, false, "");
    return 0;
}
