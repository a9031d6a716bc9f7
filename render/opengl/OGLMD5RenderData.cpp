/*
 * Checks and copies an MD5 model, uploads it to GL buffers on first setup, and draws its groups
 * with a skinned program. create does the checking once, so that drawing need only look up a flag
 * per group. An instance holds just the pose and a reference to the shared model; its setup
 * forwards to the model, and its renderMesh sends the matrices and lets the model draw. Both
 * drawing and setup change bindings directly, so they tell the device to forget what it believed
 * was bound.
 */
#include "render/opengl/OGLMD5RenderData.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/Log.h"
#include "render/opengl/OpenGLObjectHost.h"

namespace zk::engine {

using zkdeviceinterface::DeviceObjectKind;
using zkopengl::ATTRIBUTE_JOINTS;
using zkopengl::ATTRIBUTE_NORMAL;
using zkopengl::ATTRIBUTE_TANGENT;
using zkopengl::ATTRIBUTE_TEXCOORD;
using zkopengl::ATTRIBUTE_WEIGHTS;

namespace {

// All attributes come interleaved from one buffer, so they share the size of a whole vertex as
// their stride.
constexpr GLsizei kStride = sizeof(zkdeviceinterface::MD5DataDescription::Vertex);

// With a buffer bound, GL reads its pointer arguments as byte offsets into that buffer.
const void* at(size_t bytes)
{
    return reinterpret_cast<const void*>(uintptr_t(bytes));
}

// A null pointer is accepted only with a count of 0; a negative count is refused before it can
// reach the pointer arithmetic in create.
template <typename T>
bool validArray(const T* pointer, int32_t count)
{
    return count >= 0 && (count == 0 || pointer != nullptr);
}

} // namespace

// --- render data -----------------------------------------------------------------------

OGLMD5RenderData::OGLMD5RenderData(OpenGLObjectHost& device, ShadedProgramHost& programs)
    : DeviceObjectOf(device, DeviceObjectKind::MD5RenderData), programs_(programs)
{
}

// Refuses the whole description when an array or the joint count is unusable, but repairs or flags
// smaller damage in its own copies. The caller's arrays are read here and not kept.
OGLMD5RenderData* OGLMD5RenderData::create(OpenGLObjectHost& device, ShadedProgramHost& programs, const Description& d)
{
    if (!validArray(d.groups, d.numGroups) || !validArray(d.joints, d.numJoints) ||
        !validArray(d.vertices, d.numVertices) || !validArray(d.indices, d.numIndices) ||
        d.numJoints > zkopengl::kMaxSkinningJoints) {
        LOG_WARNING("MD5 render data: broken description refused\n");
        return nullptr;
    }
    // Held by a unique_ptr until the end, so an exception from one of the copies below frees the
    // half-filled object.
    std::unique_ptr<OGLMD5RenderData> data(new OGLMD5RenderData(device, programs));
    data->groups_.assign(d.groups, d.groups + d.numGroups);
    data->joints_.assign(d.joints, d.joints + d.numJoints);
    data->vertices_.assign(d.vertices, d.vertices + d.numVertices);
    data->indices_.assign(d.indices, d.indices + d.numIndices);
    data->radius_ = d.radius;
    data->boxMin_ = glm::vec3(d.boundingBoxMin[0], d.boundingBoxMin[1], d.boundingBoxMin[2]);
    data->boxMax_ = glm::vec3(d.boundingBoxMax[0], d.boundingBoxMax[1], d.boundingBoxMax[2]);
    // A name that fills its array would have no end; the last character is given up so that
    // readers can treat it as a string.
    for (Description::Joint& joint : data->joints_)
        joint.name[sizeof joint.name - 1] = '\0';
    for (Description::Group& group : data->groups_)
        group.material[sizeof group.material - 1] = '\0';

    // The skinned program would index its matrix array with a joint the
    // skeleton lacks: such an influence carries no weight.
    const auto joints = uint8_t(std::min<int32_t>(d.numJoints, 255));
    // With 30 joints, an index of 30 becomes joint 0 with weight 0. The index is changed too,
    // because a zero weight alone would leave it out of range.
    for (Description::Vertex& vertex : data->vertices_)
        for (int k = 0; k < 4; ++k)
            if (vertex.jointIndices[k] >= joints) {
                vertex.jointIndices[k] = 0;
                vertex.weights[k] = 0.0f;
            }
    // A group whose indices leave its vertices would read past the buffer.
    const uint64_t vertexCount = data->vertices_.size();
    const uint64_t indexCount = data->indices_.size();
    data->drawable_.assign(data->groups_.size(), false);
    for (size_t g = 0; g < data->groups_.size(); ++g) {
        const Description::Group& group = data->groups_[g];
        // Multiplied in 64 bits so that a huge triangle count cannot wrap round to a small index
        // count.
        const uint64_t count = uint64_t(group.triangleCount) * 3;
        // The subtraction runs only after firstIndex is known to be within the array, so it cannot
        // wrap. With 12 indices and firstIndex 6, two triangles fit (6 <= 6) and three do not (9 >
        // 6). The base vertex must also fit the GLint that draw passes on.
        bool ok = group.firstIndex <= indexCount && count <= indexCount - group.firstIndex &&
                  group.baseVertex <= uint64_t(INT32_MAX);
        // Each index is tested with the base vertex added, as the draw call will use it: index 5
        // on base 20 needs at least 26 vertices. The first bad index ends the loop.
        for (uint64_t i = 0; ok && i < count; ++i)
            ok = group.baseVertex + data->indices_[size_t(group.firstIndex + i)] < vertexCount;
        data->drawable_[g] = ok;
        if (!ok)
            LOG_WARNING("MD5 render data: group %zu reaches past the model and is not drawn\n", g);
    }
    return data.release();
}

// Without an owner the GL names were given up in deviceGone, and no GL call may be made here.
OGLMD5RenderData::~OGLMD5RenderData()
{
    if (owner())
        deleteGlObjects();
}

// A name of 0 means the object was not made. Clearing the names makes a second call harmless and
// makes renderMesh, which tests the index buffer, draw nothing.
void OGLMD5RenderData::deleteGlObjects()
{
    if (vertexArray_)
        glDeleteVertexArrays(1, &vertexArray_);
    if (vertexBuffer_)
        glDeleteBuffers(1, &vertexBuffer_);
    if (indexBuffer_)
        glDeleteBuffers(1, &indexBuffer_);
    vertexArray_ = vertexBuffer_ = indexBuffer_ = 0;
}

// The new instance belongs to the caller, who frees it through release(). It refers back to this
// model, so the model has to stay alive as long.
zkdeviceinterface::IMD5Instance* OGLMD5RenderData::createInstance()
{
    OpenGLObjectHost* device = owner();
    if (!device)
        return nullptr;
    return new OGLMD5Instance(*device, *this);
}

zkdeviceinterface::Device* OGLMD5RenderData::device()
{
    return owner();
}

// Captures the buffer bound to GL_ARRAY_BUFFER, so the vertex buffer must be bound before the
// call. The pointers land in the bound vertex array if there is one, otherwise in the context
// itself.
void OGLMD5RenderData::setLayout()
{
    glVertexPointer(3, GL_FLOAT, kStride, at(offsetof(Description::Vertex, position)));
    glEnableClientState(GL_VERTEX_ARRAY);
    const struct {
        GLuint location;
        int components;
        size_t offset;
    } floats[] = {{ATTRIBUTE_NORMAL, 3, offsetof(Description::Vertex, normal)},
                  {ATTRIBUTE_TEXCOORD, 2, offsetof(Description::Vertex, texCoord)},
                  {ATTRIBUTE_TANGENT, 4, offsetof(Description::Vertex, tangent)},
                  {ATTRIBUTE_WEIGHTS, 4, offsetof(Description::Vertex, weights)}};
    for (const auto& attribute : floats) {
        glEnableVertexAttribArray(attribute.location);
        glVertexAttribPointer(attribute.location, attribute.components, GL_FLOAT, GL_FALSE, kStride,
                              at(attribute.offset));
    }
    // Joint indices are integers, not normalised or converted floats.
    glEnableVertexAttribArray(ATTRIBUTE_JOINTS);
    glVertexAttribIPointer(ATTRIBUTE_JOINTS, 4, GL_UNSIGNED_BYTE, kStride,
                           at(offsetof(Description::Vertex, jointIndices)));
}

// Each object is made only while its name is 0, so instances sharing the model can all call this.
// An empty model gets no buffers, and renderMesh then skips it.
void OGLMD5RenderData::setup()
{
    OpenGLObjectHost* device = owner();
    if (!device || vertices_.empty() || indices_.empty())
        return;
    if (!indexBuffer_) {
        glGenBuffers(1, &indexBuffer_);
        // Uploaded through the vertex binding, since binding it as the element buffer would alter
        // whichever vertex array is in use.
        glBindBuffer(GL_ARRAY_BUFFER, indexBuffer_);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(indices_.size() * sizeof(uint16_t)), indices_.data(), GL_STATIC_DRAW);
    }
    if (!vertexBuffer_) {
        glGenBuffers(1, &vertexBuffer_);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(Description::Vertex)), vertices_.data(),
                     GL_STATIC_DRAW);
    }
    if (!vertexArray_ && device->features().vertexArrayObject) {
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        setLayout();
        // Asked for before forgetBoundBuffers below, while the device still knows which vertex
        // array was bound.
        glBindVertexArray(device->currentVertexArray());
    }
    // The next mesh binds its own buffer again.
    device->forgetBoundBuffers();
}

// Does not check the group number; renderMesh does so through drawable() before it calls this.
void OGLMD5RenderData::draw(unsigned group)
{
    const Description::Group& g = groups_[group];
    if (vertexArray_) {
        glBindVertexArray(vertexArray_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        setLayout();
    }
    // firstIndex counts indices while GL wants bytes: index 300 starts at byte 600. GL adds the
    // base vertex to each 16-bit index it reads.
    glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(g.triangleCount) * 3, GL_UNSIGNED_SHORT,
                             at(size_t(g.firstIndex) * sizeof(uint16_t)), GLint(g.baseVertex));
    if (vertexArray_) {
        glBindVertexArray(0);
    } else {
        // The next formats set arrays 1 to 4 themselves; 5 would stay
        // pointing into this model's buffer.
        glDisableVertexAttribArray(ATTRIBUTE_JOINTS);
    }
}

// --- instances -------------------------------------------------------------------------

OGLMD5Instance::OGLMD5Instance(OpenGLObjectHost& device, OGLMD5RenderData& data)
    : DeviceObjectOf(device, DeviceObjectKind::MD5Instance), data_(data)
{
    std::fill(std::begin(pose_), std::end(pose_), glm::mat4(1.0f));
}

void OGLMD5Instance::setup()
{
    if (owner())
        data_.setup();
}

void OGLMD5Instance::setPose(glm::mat4* matrices, unsigned count)
{
    if (!matrices)
        return;
    // The smallest of three limits: 200 matrices offered for a model of 40 joints copy 40, and no
    // count can write past pose_.
    const unsigned n = std::min({count, unsigned(data_.numJoints()), kPoseMatrixCount});
    std::copy(matrices, matrices + n, pose_);
}

// Returns without touching GL state when the device has gone, the group is flagged or empty, or
// setup has made no buffers yet.
void OGLMD5Instance::renderMesh(unsigned group)
{
    OpenGLObjectHost* device = owner();
    if (!device || !data_.drawable(group) || data_.groups()[group].triangleCount == 0 || !data_.indexBuffer())
        return;
    ShadedProgramHost& programs = data_.programs();
    using Shader = ShadedProgramHost::Shader;
    Shader* previous = programs.currentShader();
    Shader& skinned = programs.program(ShadedProgramHost::GROUP_SKINNED_DEFAULT);
    if (!skinned.linked())
        return;
    // Must come before the upload, because glUniformMatrix4fv writes to the program in use.
    programs.setShader(skinned);
    // pose_ is one contiguous run of column-major matrices, so a single call sends one for each
    // joint without transposing.
    glUniformMatrix4fv(skinned.uniforms.skinningMatrices, GLsizei(data_.numJoints()), GL_FALSE, &pose_[0][0][0]);
    data_.draw(group);
    // draw bound buffers the device has no record of; without this the next mesh could be taken
    // for bound already.
    device->forgetBoundBuffers();
    if (previous)
        programs.setShader(*previous);
}

} // namespace zk::engine
