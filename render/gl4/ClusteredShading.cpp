/*
 * Sorts a frame's point and spot lights into clusters on the CPU and hands the result to the
 * shaders through two buffer textures and a uniform block. ClusterLists keeps boxes, records and
 * the packed index list in memory; ClusteredShading owns the GL names and copies from it. init()
 * must succeed before update() uploads or bind() binds anything. In a frame, update() comes before
 * bind(), and inside it the boxes are brought up to date before the lights are sorted against
 * them.
 */
#include "render/gl4/ClusteredShading.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zkgl4 {

using namespace zkdevicecommon;

// The vectors get their full size here and are overwritten in place by later frames, so a frame
// does not resize them.
ClusterLists::ClusterLists()
    : lights_(std::make_unique<LightsUniformData>()), boxes_(kClusterCount), records_(size_t(kClusterCount) * 2, 0),
      list_(kLightIndexBytes, 0), pointCounts_(kClusterCount, 0), spotCounts_(kClusterCount, 0),
      sliceUsed_(kClusterSlices, 0)
{
    // Points the empty clusters at the start of their slice's region with a count of 0, so the
    // records are valid for the upload in init() even before the first fill().
    for (int s = 0; s < kClusterSlices; ++s)
        for (size_t c = 0; c < kClustersPerSlice; ++c)
            records_[2 * (s * kClustersPerSlice + c)] = uint32_t(s * kSliceRegionBytes);
}

bool ClusterLists::updateBoxes(const glm::mat4& projection)
{
    // haveBoxes_ is needed because projection_ starts as the identity: without it, a first call
    // with an identity matrix would skip the build and leave the boxes unset.
    if (haveBoxes_ && projection == projection_)
        return false;
    projection_ = projection;
    haveBoxes_ = true;
    ++boxRebuilds_;
    // Large (33 x 33 x 2 vec3) and only needed here.
    struct Corners {
        CornerGrid nearGrid;
        CornerGrid farGrid;
    };
    auto corners = std::make_unique<Corners>();
    // The last two arguments match the ends of OpenGL's default clip-space depth range, -1 to 1.
    makeClusterCornerGrids(projection, corners->nearGrid, corners->farGrid, -1.0f, 1.0f);
    initializeClusterAABBs(boxes_.data(), corners->nearGrid, corners->farGrid);
    return true;
}

// Relies on updateBoxes() having run with the same projection, since the lights are sorted against
// boxes_. The frustum is built from the projection alone, without a view matrix.
void ClusterLists::fill(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection)
{
    const zkmath::Frustum frustum(&projection[0][0]);
    LightsUniformData& lights = *lights_;
    unsigned points = 0;
    unsigned spots = 0;
    createLightLists(scene, frustum, lights.points, lights.spots, &points, &spots);
    lights.pointCount = points;
    lights.spotCount = spots;

    // Each cluster's list is first written at a fixed 512-byte stride, which
    // puts slice s exactly in its own region; the entries are then moved
    // down so that the clusters of a slice follow each other. A cluster's
    // new start is never after its old one, so moving in order is safe.
    fillAllClusterLights(lights.points, lights.spots, int(points), int(spots), boxes_.data(), list_.data(),
                         kClusterListStride, pointCounts_.data(), spotCounts_.data(), 1);
    for (int s = 0; s < kClusterSlices; ++s) {
        // Worked example for slice 1, whose region starts at 524,288: if its first cluster has 3
        // entries and its second has 1 point and 1 spot, the second's 2 bytes move from 524,800 to
        // 524,291, and its record becomes 524,291 and 65,537 (1 << 16 | 1).
        size_t position = size_t(s) * kSliceRegionBytes;
        for (size_t c = 0; c < kClustersPerSlice; ++c) {
            const size_t cluster = size_t(s) * kClustersPerSlice + c;
            const size_t count = size_t(pointCounts_[cluster]) + spotCounts_[cluster];
            const size_t from = cluster * kClusterListStride;
            // Source and target can overlap, hence memmove: after a cluster of 400 entries, a next
            // one of 200 moves from 512 to 400 and its ranges share 88 bytes.
            if (count != 0 && from != position)
                std::memmove(list_.data() + position, list_.data() + from, count);
            records_[2 * cluster] = uint32_t(position);
            // Both counts are 16-bit, so the point count cannot spill into the spot half.
            records_[2 * cluster + 1] = uint32_t(spotCounts_[cluster]) << 16 | pointCounts_[cluster];
            position += count;
        }
        // Measured from the region's start, not the list's: this is the length update() uploads
        // for the slice.
        sliceUsed_[size_t(s)] = position - size_t(s) * kSliceRegionBytes;
    }
}

ClusteredShading::~ClusteredShading()
{
    destroy();
}

// Can run repeatedly, since the names are zeroed, and after a partly failed init(), since GL
// ignores zero names in a delete. When no name is held it makes no GL call; otherwise the context
// must be current.
void ClusteredShading::destroy()
{
    const GLuint textures[] = {recordTexture_, indexTexture_};
    const GLuint buffers[] = {recordBuffer_, indexBuffer_, lightsBuffer_};
    if (recordTexture_ || indexTexture_)
        glDeleteTextures(2, textures);
    if (recordBuffer_ || indexBuffer_ || lightsBuffer_)
        glDeleteBuffers(3, buffers);
    recordTexture_ = indexTexture_ = recordBuffer_ = indexBuffer_ = lightsBuffer_ = 0;
    ready_ = false;
}

// Starts by dropping what an earlier call made, so calling it again does not leak, and each
// failure path leaves ready_ false.
bool ClusteredShading::init(size_t lightsBlockBytes, zkdeviceinterface::IInitResult* result)
{
    destroy();
    // The list and the lights block exceed GL's guaranteed minimums
    // (65,536 texels, 16,384 bytes); refuse a driver that is smaller.
    GLint maxTexels = 0;
    GLint maxBlock = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &maxTexels);
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &maxBlock);
    if (size_t(maxTexels) < kLightIndexBytes || size_t(maxBlock) < sizeof(LightsUniformData)) {
        if (result) {
            const std::string text = "Clustered lighting needs texture buffers of " + std::to_string(kLightIndexBytes) +
                                     " texels and uniform blocks of " + std::to_string(sizeof(LightsUniformData)) +
                                     " bytes; the driver offers " + std::to_string(maxTexels) + " and " +
                                     std::to_string(maxBlock);
            result->addError(text.c_str());
        }
        return false;
    }
    // Empties the error queue, so that the check at the end judges just the calls made here.
    while (glGetError() != GL_NO_ERROR) {
    }

    glGenBuffers(1, &recordBuffer_);
    glBindBuffer(GL_TEXTURE_BUFFER, recordBuffer_);
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(kClusterRecordBytes), lists_.records(), GL_DYNAMIC_DRAW);
    glGenTextures(1, &recordTexture_);
    glActiveTexture(GL_TEXTURE0 + kClusterRecordUnit);
    glBindTexture(GL_TEXTURE_BUFFER, recordTexture_);
    // One RG32UI texel holds both words of a record, so a cluster's number is its texel index.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RG32UI, recordBuffer_);

    glGenBuffers(1, &indexBuffer_);
    glBindBuffer(GL_TEXTURE_BUFFER, indexBuffer_);
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(kLightIndexBytes), nullptr, GL_DYNAMIC_DRAW);
    glGenTextures(1, &indexTexture_);
    glActiveTexture(GL_TEXTURE0 + kLightIndexUnit);
    glBindTexture(GL_TEXTURE_BUFFER, indexTexture_);
    // One R8UI texel is one byte of the list, so a record's first word is directly a texel index.
    // This is also why the texel limit above is compared with a byte count.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R8UI, indexBuffer_);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);

    // The driver's block may be larger than the CPU struct, and a uniform buffer must cover the
    // whole block it backs. Bytes past the struct are left undefined.
    lightsBufferBytes_ = std::max(lightsBlockBytes, sizeof(LightsUniformData));
    glGenBuffers(1, &lightsBuffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, lightsBuffer_);
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(lightsBufferBytes_), nullptr, GL_DYNAMIC_DRAW);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(LightsUniformData), &lists_.lights());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);

    if (glGetError() != GL_NO_ERROR) {
        if (result)
            result->addError("Could not create the clustered lighting buffers");
        destroy();
        return false;
    }
    ready_ = true;
    return true;
}

// The CPU lists are computed even when init() has not succeeded, so lists() is current either way;
// the GL part is skipped.
void ClusteredShading::update(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection)
{
    lists_.updateBoxes(projection);
    lists_.fill(scene, projection);
    if (!ready_)
        return;

    glBindBuffer(GL_UNIFORM_BUFFER, lightsBuffer_);
    // New storage lets the driver keep the old one for draws still in flight instead of waiting
    // for them.
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(lightsBufferBytes_), nullptr, GL_DYNAMIC_DRAW); // orphan
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(LightsUniformData), &lists_.lights());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    glBindBuffer(GL_TEXTURE_BUFFER, recordBuffer_);
    glBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(kClusterRecordBytes), lists_.records());
    // Only the part of each slice's region that holds entries this frame;
    // the records never point past it.
    glBindBuffer(GL_TEXTURE_BUFFER, indexBuffer_);
    lastIndexUpload_ = 0;
    for (int s = 0; s < kClusterSlices; ++s) {
        const size_t used = lists_.sliceBytesUsed(s);
        if (used == 0)
            continue;
        // The offset is the same in the CPU list and in the buffer, because record positions count
        // from the start of the whole list.
        const size_t offset = size_t(s) * kSliceRegionBytes;
        glBufferSubData(GL_TEXTURE_BUFFER, GLintptr(offset), GLsizeiptr(used), lists_.indexList() + offset);
        lastIndexUpload_ += used;
    }
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

// Leaves texture unit 0 active, so a later bind that does not choose a unit cannot replace the
// cluster textures.
void ClusteredShading::bind()
{
    if (!ready_)
        return;
    glActiveTexture(GL_TEXTURE0 + kClusterRecordUnit);
    glBindTexture(GL_TEXTURE_BUFFER, recordTexture_);
    glActiveTexture(GL_TEXTURE0 + kLightIndexUnit);
    glBindTexture(GL_TEXTURE_BUFFER, indexTexture_);
    glActiveTexture(GL_TEXTURE0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kLightsUniformsBinding, lightsBuffer_);
}

} // namespace zkgl4
