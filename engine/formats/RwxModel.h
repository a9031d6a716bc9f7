#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

// The in-memory model that RwxModelBuilder fills from an RWX text and that
// RwxFlattener turns into drawable arrays.
namespace zkmodelio::rwx {

struct Vertex {
    glm::vec3 position{0.0f}; // already in the clump's own frame
    std::uint8_t red = 0;     // prelight colour
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    float u = 0.0f;
    float v = 0.0f;
};

// Three 0-based indices into the clump's vertices. A face's tag lives in the
// material of its range, not here.
struct Triangle {
    std::array<int, 3> indices{};
};

// A run of consecutive triangles [first, end) that share one material.
struct MaterialRange {
    int first = 0;
    int end = 0;
    int material = 0;
};

struct Material {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float opacity = 1.0f;
    std::string texture;
    std::string mask;
    std::string normalMap;
    std::string specularMap;
    std::uint8_t lightSamplingVertex = 0; // smooth shading when set
    std::uint8_t doubleSided = 0;
    float ambient = 1.0f;
    float diffuse = 1.0f;
    float specular = 0.0f;
    int tag = 0;
};

struct ProtoInstance {
    std::string name;
    glm::mat4 transform{1.0f};
};

struct Clump {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;
    std::vector<std::unique_ptr<Clump>> children;
    std::vector<ProtoInstance> protoInstances;
    std::vector<MaterialRange> materialRanges;
    glm::mat4 transform{1.0f}; // placement in the parent's frame
    std::array<std::uint8_t, 3> prelight{};
    int tag = 0;
};

struct Prototype {
    Clump clump;
    std::string name;
};

struct Model {
    Clump root;
    std::vector<Material> materials;
    std::vector<std::unique_ptr<Prototype>> prototypes;
};

} // namespace zkmodelio::rwx
