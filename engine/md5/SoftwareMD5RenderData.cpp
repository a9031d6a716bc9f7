/*
 * Keeps a checked copy of a model description in memory and blends its vertices by joint matrices
 * on the CPU. The render data's constructor filters the weights, and checkGroups works out which
 * vertices each group may touch. An instance reads those arrays through a plain pointer: setup
 * lays out and creates its buffers, setPose blends again, and renderMesh only binds and draws.
 * Nothing is drawn before setup, but a pose set earlier is kept and used by it.
 */
#include "engine/md5/SoftwareMD5RenderData.h"

#include <algorithm>
#include <cstring>

namespace zk::engine {

using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

namespace {

constexpr int kIndicesPerTriangle = 3;

// A count of the description, 0 when its array is missing.
std::size_t countOf(std::int32_t count, const void* array)
{
    // Testing the sign first matters: a negative count cast to size_t would become a huge length.
    return count > 0 && array ? static_cast<std::size_t>(count) : 0;
}

} // namespace

// --- render data -------------------------------------------------------------------

SoftwareMD5RenderData::SoftwareMD5RenderData(Device* device, const Description& description)
    : device_(device), radius_(description.radius),
      boxMin_(description.boundingBoxMin[0], description.boundingBoxMin[1], description.boundingBoxMin[2]),
      boxMax_(description.boundingBoxMax[0], description.boundingBoxMax[1], description.boundingBoxMax[2])
{
    const std::size_t groups = countOf(description.numGroups, description.groups);
    const std::size_t joints = countOf(description.numJoints, description.joints);
    const std::size_t vertices = countOf(description.numVertices, description.vertices);
    const std::size_t indices = countOf(description.numIndices, description.indices);
    // A missing array has count 0 here, so each assign gets an empty range and the vector stays
    // empty.
    groups_.assign(description.groups, description.groups + groups);
    joints_.assign(description.joints, description.joints + joints);
    indices_.assign(description.indices, description.indices + indices);

    skin_.resize(vertices);
    passThrough_.resize(vertices);
    for (std::size_t i = 0; i < vertices; ++i) {
        const Description::Vertex& source = description.vertices[i];
        SkinVertex& vertex = skin_[i];
        vertex.position = glm::vec3(source.position[0], source.position[1], source.position[2]);
        vertex.normal = glm::vec3(source.normal[0], source.normal[1], source.normal[2]);
        vertex.influences = 0;
        for (int k = 0; k < 4; ++k) {
            vertex.weights[k] = 0.0f;
            vertex.joints[k] = 0;
        }
        // Kept weights are packed to the front, with influences as the write position. Weights
        // 0.5, 0, 0.5, 0 on joints 3, 7, 9, 0 become 0.5 on 3 and 0.5 on 9, influences 2, provided
        // the skeleton has at least 10 joints.
        for (int k = 0; k < 4; ++k) {
            // An unused weight adds nothing; a joint the skeleton lacks
            // would be read past the pose.
            if (source.weights[k] == 0.0f || source.jointIndices[k] >= joints)
                continue;
            vertex.weights[vertex.influences] = source.weights[k];
            vertex.joints[vertex.influences] = source.jointIndices[k];
            ++vertex.influences;
        }
        std::memcpy(passThrough_[i].values, source.texCoord, sizeof source.texCoord);
        std::memcpy(passThrough_[i].values + 2, source.tangent, sizeof source.tangent);
    }
    // Has to come last, since it measures the groups against the filled indices_ and skin_.
    checkGroups();
}

// A group that fails a check keeps its default range with count 0, which setup reads as nothing to
// draw.
void SoftwareMD5RenderData::checkGroups()
{
    ranges_.resize(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const Description::Group& group = groups_[g];
        // Widened before multiplying: 1431655766 triangles give 4294967298 indices, which in 32
        // bits would wrap to 2 and pass the next check.
        const std::uint64_t count = std::uint64_t{group.triangleCount} * kIndicesPerTriangle;
        // Comparing firstIndex first keeps the subtraction from wrapping below zero. With 12
        // indices, firstIndex 6 and count 9, only 6 remain and the group is dropped.
        if (count == 0 || group.firstIndex > indices_.size() || count > indices_.size() - group.firstIndex)
            continue;
        const auto begin = indices_.begin() + static_cast<std::ptrdiff_t>(group.firstIndex);
        // Indices count from the group's base vertex, so the largest one plus 1 is the number of
        // vertices needed: 0, 1, 2, 2, 1, 3 give 4, and base vertex 10 then covers vertices 10 to
        // 13. The 32-bit type holds 65535 + 1.
        const std::uint32_t span = std::uint32_t{*std::max_element(begin, begin + static_cast<std::ptrdiff_t>(count))} +
                                   1;
        if (group.baseVertex > skin_.size() || span > skin_.size() - group.baseVertex)
            continue;
        ranges_[g] = VertexRange{group.baseVertex, span};
    }
}

void SoftwareMD5RenderData::release()
{
    // Requires an object made with new; the private destructor keeps outside code from destroying
    // it another way.
    delete this;
}

zkdeviceinterface::IMD5Instance* SoftwareMD5RenderData::createInstance()
{
    // The instance starts with an identity matrix per joint and no buffers, so setup can skin even
    // if no pose has arrived.
    return new SoftwareMD5Instance(this);
}

// --- instance ---------------------------------------------------------------------------

SoftwareMD5Instance::SoftwareMD5Instance(SoftwareMD5RenderData* data)
    : data_(data), pose_(static_cast<std::size_t>(data->numJoints()), glm::mat4(1.0f))
{
}

void SoftwareMD5Instance::release()
{
    delete this;
}

// Segments and draws are cleared together because draws_ holds positions in segments_. Afterwards
// renderMesh returns early and setPose only stores.
void SoftwareMD5Instance::releaseBuffers()
{
    segments_.clear();
    draws_.clear();
    indexBuffer_.reset();
}

void SoftwareMD5Instance::setup()
{
    releaseBuffers();
    Device* device = data_->device();
    if (!device)
        return;
    // Remembered because renderMesh must pick the draw call that fits the layout chosen here.
    baseVertexDraws_ = device->getDeviceCaps().has(DeviceCaps::BASE_VERTEX_DRAWS);
    const std::size_t groups = static_cast<std::size_t>(data_->numGroups());
    draws_.resize(groups);
    // For 7 vertices and two groups with ranges 0 to 3 and 4 to 6, the first layout makes one
    // segment of 7 with base vertices 0 and 4; the second makes segments of 4 and 3, both drawn
    // from 0.
    if (baseVertexDraws_) {
        // One buffer for the whole model, each group drawn at its base vertex.
        if (data_->vertexCount() > 0) {
            Segment all;
            all.vertexCount = static_cast<std::uint32_t>(data_->vertexCount());
            segments_.push_back(std::move(all));
        }
        for (std::size_t g = 0; g < groups && !segments_.empty(); ++g) {
            if (data_->vertexRange(g).count > 0)
                draws_[g] = GroupDraw{0, static_cast<int>(data_->vertexRange(g).first)};
        }
    } else {
        // Without base vertices only vertex 0 can start a draw: a buffer per group.
        for (std::size_t g = 0; g < groups; ++g) {
            const SoftwareMD5RenderData::VertexRange& range = data_->vertexRange(g);
            if (range.count == 0)
                continue;
            // The size before push_back is the position the new segment will get.
            draws_[g] = GroupDraw{static_cast<int>(segments_.size()), 0};
            Segment segment;
            segment.firstVertex = range.first;
            segment.vertexCount = range.count;
            segments_.push_back(std::move(segment));
        }
    }

    bool created = true;
    for (Segment& segment : segments_) {
        segment.buffer.reset(device->createVertexBuffer(segment.vertexCount * kVertexBytes, kVertexFormat,
                                                        Device::USAGE_DYNAMIC, nullptr));
        created = created && segment.buffer != nullptr;
    }
    // One unchanging index buffer serves both layouts and every pose, as the indices are relative
    // to their group's first vertex.
    const std::vector<std::uint16_t>& indices = data_->indices();
    if (!indices.empty())
        indexBuffer_.reset(
            device->createIndexBuffer(indices.size() * sizeof(std::uint16_t), Device::USAGE_STATIC, indices.data()));
    // All or nothing: a single failed buffer, or a model without indices, leaves the instance
    // empty.
    if (!created || !indexBuffer_) {
        releaseBuffers(); // draws nothing
        return;
    }
    skin();
}

void SoftwareMD5Instance::setPose(glm::mat4* matrices, unsigned count)
{
    if (!matrices || count != pose_.size())
        return;
    // The count check above guarantees that the copy exactly fills pose_, whose size never changes
    // after construction.
    std::copy(matrices, matrices + count, pose_.begin());
    if (!segments_.empty())
        skin();
}

namespace {

// One vertex: the weighted sum of its joints' matrices, applied to the
// position (w = 1) and the normal (w = 0); the rest copied through. Columns
// are blended as whole vec4s, which the compiler keeps in vector registers.
inline void skinOne(const SoftwareMD5RenderData::SkinVertex& vertex, const SoftwareMD5RenderData::PassThrough& rest,
                    const glm::mat4* pose, float* out)
{
    glm::vec4 c0(0.0f);
    glm::vec4 c1(0.0f);
    glm::vec4 c2(0.0f);
    glm::vec4 c3(0.0f);
    // Without influences the columns stay zero, so position and normal come out as zero.
    for (std::uint32_t k = 0; k < vertex.influences; ++k) {
        const glm::mat4& m = pose[vertex.joints[k]];
        const float w = vertex.weights[k];
        c0 += m[0] * w;
        c1 += m[1] * w;
        c2 += m[2] * w;
        c3 += m[3] * w;
    }
    // Two joints weighted 0.5 that only translate, by (2,0,0) and (0,4,0), blend to c3 =
    // (1,2,0,1), moving vertex (1,1,1) to (2,3,1).
    const glm::vec4 position = c0 * vertex.position.x + c1 * vertex.position.y + c2 * vertex.position.z + c3;
    const glm::vec4 normal = c0 * vertex.normal.x + c1 * vertex.normal.y + c2 * vertex.normal.z;
    out[0] = position.x;
    out[1] = position.y;
    out[2] = position.z;
    out[3] = normal.x;
    out[4] = normal.y;
    out[5] = normal.z;
    std::memcpy(out + 6, rest.values, sizeof rest.values);
}

} // namespace

// Needs no buffers, so it works before setup. The index is not checked and must be below the
// render data's vertexCount().
void SoftwareMD5Instance::skinVertex(std::size_t index, float* out) const
{
    skinOne(data_->skinVertices()[index], data_->passThrough()[index], pose_.data(), out);
}

void SoftwareMD5Instance::skin()
{
    constexpr std::size_t kFloats = kVertexBytes / sizeof(float);
    const glm::mat4* pose = pose_.data();
    for (Segment& segment : segments_) {
        void* mapped = nullptr;
        // Discarding gives up the old contents, so the loop below rewrites every vertex of the
        // segment. A failed map skips this segment only.
        if (!segment.buffer || segment.buffer->map(&mapped, Buffer::MAP_WRITE | Buffer::MAP_DISCARD))
            continue; // map returns true when it failed
        auto* out = static_cast<float*>(mapped);
        // Vertex 0 of the buffer is the model's vertex firstVertex, which is what lets per-group
        // buffers be drawn without a base vertex.
        const SoftwareMD5RenderData::SkinVertex* vertices = data_->skinVertices().data() + segment.firstVertex;
        const SoftwareMD5RenderData::PassThrough* rest = data_->passThrough().data() + segment.firstVertex;
        for (std::uint32_t i = 0; i < segment.vertexCount; ++i)
            skinOne(vertices[i], rest[i], pose, out + i * kFloats);
        segment.buffer->unmap();
    }
}

void SoftwareMD5Instance::renderMesh(unsigned group)
{
    // The segment test must precede the lookup below, where -1 would become a huge position.
    if (group >= draws_.size() || draws_[group].segment < 0 || !indexBuffer_)
        return;
    Device* device = data_->device();
    const Segment& segment = segments_[static_cast<std::size_t>(draws_[group].segment)];
    if (!device || device->bindVertexBuffer(segment.buffer.get(), kVertexFormat))
        return; // binding failed
    device->bindIndexBuffer(indexBuffer_.get());
    const zkdeviceinterface::MD5DataDescription::Group& record = data_->groups()[group];
    // Counted in indices from the start of the shared index buffer, whichever layout is used; 2
    // triangles draw 6 indices.
    const int first = static_cast<int>(record.firstIndex);
    const int count = static_cast<int>(record.triangleCount) * kIndicesPerTriangle;
    if (baseVertexDraws_)
        device->drawIndexedPrimitive(Device::PT_TRIANGLES, first, count, draws_[group].baseVertex);
    else
        device->drawIndexedPrimitive(Device::PT_TRIANGLES, first, count);
}

} // namespace zk::engine
