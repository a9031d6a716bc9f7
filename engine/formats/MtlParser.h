#pragma once
// zk::engine::MTLParser: reads a Wavefront MTL material library into a map
// from material name to MTLMaterial. Keywords are matched in any case;
// lines that cannot be read are skipped. Map lines give a file name: the
// options that may precede it ("-s 1 1 1", "-clamp on", ...) and a trailing
// carriage return are not part of it.
//
// Threads: one parser per load, on a loader thread. Never throws or prints.

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace zk::engine {

struct MTLMaterial {
    glm::vec3 ambient{0.2f};   // "ka"
    glm::vec3 diffuse{0.8f};   // "kd"
    glm::vec3 specular{0.0f};  // "ks"
    float opacity = 1.0f;      // "d", or "tr" as 1 - value
    float shininess = 1.0f;    // "ns"
    int illuminationModel = 1; // "illum"
    std::string diffuseMap;    // "map_kd"
    std::string ambientMap;    // "map_ka"
    std::string specularMap;   // "map_ks"
    std::string shininessMap;  // "map_ns"
    std::string opacityMap;    // "map_d"
    std::string bumpMap;       // "map_bump"
    std::string normalMap;     // "norm"
};

class MTLParser {
public:
    // Reads the whole input into the map; always true.
    bool load(std::istream& input);
    bool load(std::string_view text);

    const std::map<std::string, MTLMaterial>& materials() const { return materials_; }

    // Cuts a line at its first "#".
    static void stripComment(std::string& line);
    // The file name of a map line's arguments: leading blanks and options
    // skipped, trailing blanks and carriage returns cut.
    static std::string_view mapFileName(std::string_view arguments);

private:
    void parseLine(std::string_view line, MTLMaterial*& current, MTLMaterial& scratch);

    std::map<std::string, MTLMaterial> materials_;
};

// Opens one material library by the name it is stored under; null when
// there is no such library.
using MTLLibraryOpener = std::function<std::unique_ptr<std::istream>(const std::string& name)>;

// The materials of an OBJ model's libraries, read in the order the model
// names them (a leading "./" is dropped from each name; libraries that
// cannot be opened are passed over). When several libraries define a
// material of one name, the first definition is kept.
std::map<std::string, MTLMaterial> collectMaterials(const std::vector<std::string>& libraries,
                                                    const MTLLibraryOpener& open);

} // namespace zk::engine
