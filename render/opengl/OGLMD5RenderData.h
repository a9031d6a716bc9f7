#pragma once
// GPU-skinned MD5 models on the per-pixel-lit OpenGL device: the model's
// vertices (68-byte records, uploaded unchanged), indices, groups and joints
// in GL buffers once per model, and per object an instance holding its pose
// as joint matrices that the skinned program applies in the vertex stage.
// The render data's construction, createInstance and setPose touch no GL
// and may run on a loader thread; setup, renderMesh and the release of
// what was set up run on the render thread.

#include <GL/glew.h>

#include <vector>

#include "render/device/Device.h"
#include "render/opengl/OpenGLObjectHost.h"
#include "render/opengl/ShadedProgramHost.h"

namespace zk::engine {

// Pose matrices an instance keeps (it sends as many as the model has joints).
inline constexpr unsigned kPoseMatrixCount = 128;

class OGLMD5RenderData final : public zkdeviceinterface::IMD5RenderData,
                               public zkdeviceinterface::DeviceObjectOf<OpenGLObjectHost> {
public:
    using Description = zkdeviceinterface::MD5DataDescription;

    // Copies what it keeps; null (with a line in the log) for a
    // description that is not self-consistent. Groups whose indices reach
    // past the model's vertices are kept but never drawn, and joint
    // indices past the skeleton carry no weight.
    static OGLMD5RenderData* create(OpenGLObjectHost& device, ShadedProgramHost& programs,
                                    const Description& description);
    ~OGLMD5RenderData() override;
    OGLMD5RenderData(const OGLMD5RenderData&) = delete;
    OGLMD5RenderData& operator=(const OGLMD5RenderData&) = delete;

    void release() override { delete this; }
    zkdeviceinterface::IMD5Instance* createInstance() override;
    zkdeviceinterface::Device* device() override;
    const Description::Group* groups() const override { return groups_.data(); }
    const Description::Joint* joints() const override { return joints_.data(); }
    uint64_t numGroups() const override { return groups_.size(); }
    uint64_t numJoints() const override { return joints_.size(); }
    float radius() const override { return radius_; }
    glm::vec3 boundingBoxMin() const override { return boxMin_; }
    glm::vec3 boundingBoxMax() const override { return boxMax_; }

    // Makes the GL buffers and vertex array once (render thread).
    void setup();
    // Draws one group with the bound skinned program (render thread).
    void draw(unsigned group);
    bool drawable(unsigned group) const { return group < groups_.size() && drawable_[group]; }
    GLuint vertexArray() const { return vertexArray_; }
    GLuint vertexBuffer() const { return vertexBuffer_; }
    GLuint indexBuffer() const { return indexBuffer_; }
    const std::vector<Description::Vertex>& vertices() const { return vertices_; }
    // The device's programs; used only while owner() is not null.
    ShadedProgramHost& programs() const { return programs_; }

private:
    OGLMD5RenderData(OpenGLObjectHost& device, ShadedProgramHost& programs);
    void deviceGone() override { deleteGlObjects(); }
    void deleteGlObjects();
    void setLayout();

    ShadedProgramHost& programs_;
    std::vector<Description::Group> groups_;
    std::vector<bool> drawable_;
    std::vector<Description::Vertex> vertices_;
    std::vector<uint16_t> indices_;
    std::vector<Description::Joint> joints_;
    float radius_ = 0.0f;
    glm::vec3 boxMin_{0.0f};
    glm::vec3 boxMax_{0.0f};
    GLuint vertexBuffer_ = 0;
    GLuint indexBuffer_ = 0;
    GLuint vertexArray_ = 0;
};

class OGLMD5Instance final : public zkdeviceinterface::IMD5Instance,
                             public zkdeviceinterface::DeviceObjectOf<OpenGLObjectHost> {
public:
    OGLMD5Instance(OpenGLObjectHost& device, OGLMD5RenderData& data);
    ~OGLMD5Instance() override = default;
    OGLMD5Instance(const OGLMD5Instance&) = delete;
    OGLMD5Instance& operator=(const OGLMD5Instance&) = delete;

    void release() override { delete this; }
    void setup() override;
    // Copies min(count, joints) matrices; the others keep their values
    // (identity for a fresh instance).
    void setPose(glm::mat4* matrices, unsigned count) override;
    // Draws one group with the skinned program for the device's light
    // count, then makes the previous program current again. Draws nothing
    // once the device has gone.
    void renderMesh(unsigned group) override;

    const glm::mat4& pose(unsigned joint) const { return pose_[joint]; }

private:
    void deviceGone() override {}

    OGLMD5RenderData& data_; // outlives its instances (the mesh's contract)
    glm::mat4 pose_[kPoseMatrixCount];
};

} // namespace zk::engine
