#pragma once
// Skinning on the CPU, for devices that offer no MD5 render data of their
// own (createMD5RenderData returns null). SoftwareMD5RenderData keeps the
// model's description in memory; each SoftwareMD5Instance skins it into
// dynamic vertex buffers whenever it receives a pose and draws indexed
// triangle lists from them.
//
// Every device draws every group: where base-vertex draws exist (capability
// 41) one buffer holds all vertices and each group is drawn with its base
// vertex; elsewhere each group gets a buffer of its own, drawn from vertex
// 0, so that multi-mesh models lose no mesh there.
//
// The description is checked once: a group whose indices leave its
// vertices, or a weight naming a joint the skeleton lacks, is dropped
// (nothing is drawn for the group, the weight counts 0), never read past.
//
// Threads: constructors and createInstance may run on a loader thread and
// touch no device; setup, renderMesh, release of a set-up instance and
// every setPose after setup run on the render thread.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/device/Device.h"
#include "render/device/MD5RenderData.h"

namespace zk::engine {

class SoftwareMD5RenderData final : public zkdeviceinterface::IMD5RenderData {
public:
    using Description = zkdeviceinterface::MD5DataDescription;

    // What skinning reads of one vertex: up to four influences with a
    // weight other than 0, each naming a joint of the skeleton.
    struct SkinVertex {
        glm::vec3 position;
        glm::vec3 normal;
        float weights[4];
        std::uint8_t joints[4];
        std::uint32_t influences;
    };
    // What skinning copies unchanged: texture coordinate and tangent.
    struct PassThrough {
        float values[6];
    };
    // Where a group's vertices lie; count 0 for a group that draws nothing.
    struct VertexRange {
        std::uint64_t first = 0;
        std::uint32_t count = 0;
    };

    SoftwareMD5RenderData(zkdeviceinterface::Device* device, const Description& description);

    void release() override;
    zkdeviceinterface::IMD5Instance* createInstance() override;
    zkdeviceinterface::Device* device() override { return device_; }
    const Description::Group* groups() const override { return groups_.data(); }
    const Description::Joint* joints() const override { return joints_.data(); }
    std::uint64_t numGroups() const override { return groups_.size(); }
    std::uint64_t numJoints() const override { return joints_.size(); }
    float radius() const override { return radius_; }
    glm::vec3 boundingBoxMin() const override { return boxMin_; }
    glm::vec3 boundingBoxMax() const override { return boxMax_; }

    const std::vector<SkinVertex>& skinVertices() const { return skin_; }
    const std::vector<PassThrough>& passThrough() const { return passThrough_; }
    const std::vector<std::uint16_t>& indices() const { return indices_; }
    const VertexRange& vertexRange(std::size_t group) const { return ranges_[group]; }
    std::size_t vertexCount() const { return skin_.size(); }

private:
    ~SoftwareMD5RenderData() override = default;
    void checkGroups();

    zkdeviceinterface::Device* device_;
    std::vector<Description::Group> groups_;
    std::vector<Description::Joint> joints_;
    std::vector<SkinVertex> skin_;
    std::vector<PassThrough> passThrough_;
    std::vector<std::uint16_t> indices_;
    std::vector<VertexRange> ranges_;
    float radius_;
    glm::vec3 boxMin_;
    glm::vec3 boxMax_;
};

class SoftwareMD5Instance final : public zkdeviceinterface::IMD5Instance {
public:
    // The output vertex: position, normal, texture coordinate, tangent.
    static constexpr zkdeviceinterface::Device::VERTEXFORMAT kVertexFormat =
        zkdeviceinterface::Device::VF_V3F_N3F_T2F_TANGENT4F;
    static constexpr std::size_t kVertexBytes = 48;

    // The render data must outlive the instance.
    explicit SoftwareMD5Instance(SoftwareMD5RenderData* data);

    void release() override;
    void setup() override;
    // Stores the matrices (and skins once set up) when count is the joint
    // count; any other count changes nothing.
    void setPose(glm::mat4* matrices, unsigned count) override;
    void renderMesh(unsigned group) override;

    const std::vector<glm::mat4>& pose() const { return pose_; }
    // Skins one vertex with the current pose into 12 floats.
    void skinVertex(std::size_t vertex, float* out) const;

private:
    // A run of vertices skinned into one buffer.
    struct Segment {
        std::uint64_t firstVertex = 0;
        std::uint32_t vertexCount = 0;
        zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer;
    };
    // Where a group draws from.
    struct GroupDraw {
        int segment = -1; // -1: the group draws nothing
        int baseVertex = 0;
    };

    ~SoftwareMD5Instance() override = default;
    void releaseBuffers();
    void skin();

    SoftwareMD5RenderData* data_;
    std::vector<glm::mat4> pose_;
    std::vector<Segment> segments_;
    std::vector<GroupDraw> draws_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indexBuffer_;
    bool baseVertexDraws_ = false;
};

} // namespace zk::engine
