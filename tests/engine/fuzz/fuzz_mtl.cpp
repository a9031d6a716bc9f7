// Feeds arbitrary bytes to the MTL reader and turns every material into a
// device material.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/formats/MtlParser.h"
#include "engine/obj/OBJMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zk::engine::MTLParser parser;
    if (!parser.load(std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    for (const auto& [name, material] : parser.materials()) {
        // Names never keep a line end or the blanks around them.
        if (!material.diffuseMap.empty() && std::isspace(static_cast<unsigned char>(material.diffuseMap.back())))
            std::abort();
        (void)zk::engine::OBJMesh::convertMaterial(material);
    }
    return 0;
}
