#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/formats/RwxModel.h"

// One material group of a flattened RWX model.
struct rwx_group {
    float ambient = 1.0f;
    float diffuse = 1.0f;
    float specular = 0.0f;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float opacity = 1.0f;
    int firstTriangle = 0;
    int triangleCount = 0; // back faces of double-sided materials included
    int clump = 0;         // index into the clump records
    int tag = 0;
    std::string texture;
    std::string mask;
    std::string normalMap;
    std::string specularMap;
};

// One vertex, laid out as the device's VF_V3F_N3F_T2F_C4UB_TANGENT4F format
// (52 bytes); shorter device layouts are prefixes or pieces of it.
struct rwx_array_vertex {
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec2 texCoord;
    std::uint8_t color[4]; // prelight red, green, blue; alpha always 255
    glm::vec4 tangent;     // w: +1 or -1, the handedness of the tangent frame
};
static_assert(sizeof(rwx_array_vertex) == 52, "rwx_array_vertex must match vertex format 6");

namespace zkmodelio {

// One clump of the flattened model, for part selection and joint animation.
struct RwxClumpInfo {
    int parent = -1; // -1 for the root clump
    int tag = 0;
    int firstIndex = 0;               // range in the index list: the clump's own triangles
    int endIndex = 0;                 // and its prototype instances, not its children
    glm::mat4 transform{1.0f};        // placement in the parent's frame
    glm::mat4 inverseTransform{1.0f}; // model space into the clump's frame
};

struct FlattenedRwxData {
    std::vector<rwx_group> groups;
    std::vector<rwx_array_vertex> vertices;
    std::vector<int> indices;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    float radius = 0.0f;
    std::vector<RwxClumpInfo> clumps;
};

// Turns a built RWX clump tree into flat vertex, index and group arrays in
// model space, making normals and tangents. A short-lived object of the
// reader, used on the reading thread.
class RwxFlattener {
public:
    using ErrorHandler = std::function<void(const std::string&)>;

    // Geometry beyond the flattened-size limit is dropped and reported here.
    void setErrorHandler(ErrorHandler handler) { errorHandler_ = std::move(handler); }

    void exportModel(const rwx::Model& model, FlattenedRwxData& out);

    // Frees the working memory when it holds more than this many vertices; a
    // flattener kept for the next model otherwise keeps it.
    void trim(std::size_t vertices);

private:
    struct TempVertexData {
        glm::vec3 firstNormal{0.0f};
        int slotA = -1;
        int slotB = -1;
        std::uint64_t exportNumber = 0; // entries of earlier exports count as fresh
        glm::vec3 position{0.0f};       // in model space, worked out once per export
    };
    struct PrototypeEntry {
        const rwx::Clump* clump;
        std::size_t triangles; // output triangles of one instance
    };
    struct TempVertex {
        const rwx::Vertex* source; // texture coordinates and prelight colour
        glm::vec3 position;        // in model space
        glm::vec3 normalSum;
        glm::vec3 tangentSum;
        glm::vec3 bitangentSum;
        bool summed; // more than one face added to the sums
    };
    struct TempTriangle {
        TempTriangle(const rwx::Triangle& triangle, const std::vector<rwx::Vertex>& vertices,
                     TempVertexData* const entries[3]);
        void reverse();

        TempVertexData* data[3]; // of the three source vertices
        const rwx::Vertex* source[3];
        glm::vec3 normal;
        glm::vec3 tangent;
        glm::vec3 bitangent;
    };

    void exportClump(const rwx::Model& model, const rwx::Clump& clump, const glm::mat4& parentMatrix, int parentIndex,
                     FlattenedRwxData& out);
    void exportClumpGeometry(const rwx::Model& model, const rwx::Clump& clump, const glm::mat4& matrix, int clumpIndex,
                             FlattenedRwxData& out, int tag, std::size_t triangles);
    // The entry of a source vertex, made fresh (and placed with matrix) when
    // first touched in this export.
    TempVertexData& vertexData(const std::vector<rwx::Vertex>& vertices, int index, const glm::mat4& matrix);
    void exportSmoothTriangle(const TempTriangle& triangle, int vertexBase, std::vector<int>& indices);
    void exportFlatTriangle(const TempTriangle& triangle, int vertexBase, std::vector<int>& indices);
    int appendTempVertex(const TempTriangle& triangle, int corner);
    std::size_t outputTriangles(const rwx::Model& model, const rwx::Clump& clump) const;

    int currentMaterial_ = -1;
    std::vector<TempVertexData> vertexData_;
    std::vector<TempVertex> tempVertices_;
    std::uint64_t exportNumber_ = 0;                                  // numbers the exportClumpGeometry calls
    std::unordered_map<std::string_view, PrototypeEntry> prototypes_; // the first of each name
    ErrorHandler errorHandler_;
    bool reportedSize_ = false;
    // Bounds and squared radius of the vertices made so far.
    glm::vec3 boundsMin_{0.0f};
    glm::vec3 boundsMax_{0.0f};
    float radius2_ = 0.0f;
};

} // namespace zkmodelio
