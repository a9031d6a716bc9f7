#pragma once
// zk::engine::OBJRenderData: a parsed OBJ model and its materials turned
// into drawable data shared by every OBJ mesh that shows the model: one
// vertex list without duplicates (48-byte vertices with normals and
// tangents), 16-bit triangle indices and one render group per run of one
// group name and material. Device buffers are made at the first draw.
//
// Indices are 16-bit, so a model needing more than 65536 vertices is cut
// into chunks: runs of triangles whose vertices fit one 16-bit range, each
// chunk with a vertex buffer of its own (a vertex used on both sides of a
// cut is stored in both). Smaller models are one chunk, laid out exactly as
// one vertex list; no triangle is ever dropped.
//
// Threads: built on a loader thread (no device call); setup() and drawing
// on the render thread. The buffers are released on the render thread:
// through the release queue when one is given, else where the last owner
// lets go. Immutable after construction except for the two buffers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/formats/MtlParser.h"
#include "engine/formats/ObjParser.h"
#include "objectpath/textures/RenderTaskQueue.h"
#include "render/device/Device.h"

namespace zk::engine {

class OBJRenderData {
public:
    // VF_V3F_N3F_T2F_TANGENT4F.
    struct Vertex {
        glm::vec3 position;
        glm::vec3 normal;
        glm::vec2 texCoord;
        glm::vec3 tangent;
        float tangentSign; // +1 or -1
    };
    static_assert(sizeof(Vertex) == 48, "the device's 48-byte vertex format");
    static constexpr zkdeviceinterface::Device::VERTEXFORMAT kVertexFormat =
        zkdeviceinterface::Device::VF_V3F_N3F_T2F_TANGENT4F;

    struct RenderGroup {
        std::string name; // the OBJ group name
        MTLMaterial material;
        std::uint32_t firstIndex = 0;
        std::uint32_t indexCount = 0;
    };

    // A run of the index list whose indices count from firstVertex.
    struct Chunk {
        std::uint32_t firstIndex = 0;
        std::uint32_t indexCount = 0;
        std::uint32_t firstVertex = 0;
        std::uint32_t vertexCount = 0;
    };
    static constexpr std::uint32_t kMaxChunkVertices = 65536;

    OBJRenderData(const OBJParser& parser, const std::map<std::string, MTLMaterial>& materials,
                  zkdeviceinterface::Device* device, std::shared_ptr<IRenderTaskQueue> releaseQueue = nullptr);
    ~OBJRenderData();
    OBJRenderData(const OBJRenderData&) = delete;
    OBJRenderData& operator=(const OBJRenderData&) = delete;

    // Render thread: makes the vertex buffers (one per chunk) and the index
    // buffer unless they exist (a refused buffer is tried again at the next
    // call). True when all exist.
    bool setup();

    zkdeviceinterface::Device* device() const { return device_; }
    zkdeviceinterface::Buffer* vertexBuffer(std::size_t chunk = 0) const
    {
        return chunk < vertexBuffers_.size() ? vertexBuffers_[chunk].get() : nullptr;
    }
    zkdeviceinterface::Buffer* indexBuffer() const { return indexBuffer_.get(); }
    const std::vector<RenderGroup>& renderGroups() const { return groups_; }
    const std::vector<Chunk>& chunks() const { return chunks_; }
    // Every chunk's vertices, chunk after chunk.
    const std::vector<Vertex>& vertices() const { return vertices_; }
    // Three per triangle, each counting from its chunk's first vertex.
    const std::vector<std::uint16_t>& indices() const { return indices_; }
    // Models of several chunks: the triangles' corner positions, three per
    // triangle (the indices above cannot describe them for collision shapes).
    const std::vector<glm::vec3>& triangleCorners() const { return triangleCorners_; }
    const glm::vec3& boundingBoxMin() const { return boxMin_; }
    const glm::vec3& boundingBoxMax() const { return boxMax_; }
    float boundingRadius() const { return radius_; }

private:
    using BufferPtr = zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>;
    void releaseBuffer(BufferPtr buffer);
    // Lays the finished vertices out in chunks of 16-bit reach; numbers are
    // the triangles' vertex numbers into finished.
    void splitIntoChunks(std::vector<Vertex>& finished, const std::vector<std::uint32_t>& numbers);

    zkdeviceinterface::Device* device_;
    std::shared_ptr<IRenderTaskQueue> releaseQueue_;
    std::vector<BufferPtr> vertexBuffers_;
    BufferPtr indexBuffer_;
    std::vector<RenderGroup> groups_;
    std::vector<Chunk> chunks_;
    std::vector<Vertex> vertices_;
    std::vector<std::uint16_t> indices_;
    std::vector<glm::vec3> triangleCorners_;
    glm::vec3 boxMin_{0.0f};
    glm::vec3 boxMax_{0.0f};
    float radius_ = 0.0f;
};

} // namespace zk::engine
