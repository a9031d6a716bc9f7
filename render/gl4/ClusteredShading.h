#pragma once
// Clustered point and spot lights of the OpenGL 4 device. ClusterLists does
// the CPU work of a frame (boxes, light choice, per-cluster lists in the
// layout the shaders read); ClusteredShading keeps the GL objects and
// uploads what the frame uses. Render thread only.

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "render/device/ClusteredLights.h"
#include "render/device/Device.h"
#include "render/gl4/UniformBlocks.h"

namespace zkgl4 {

// Light-index list: depth slice s owns the bytes from s x kSliceRegionBytes;
// within a slice the clusters' entries follow each other in record order,
// point entries then spot entries, no padding.
inline constexpr size_t kClustersPerSlice = size_t(zkdevicecommon::kClusterRows) * zkdevicecommon::kClusterColumns;
inline constexpr size_t kClusterListStride = zkdevicecommon::clusterListCapacity(1);           // 512
inline constexpr size_t kSliceRegionBytes = kClustersPerSlice * kClusterListStride;            // 524,288
inline constexpr size_t kLightIndexBytes = kSliceRegionBytes * zkdevicecommon::kClusterSlices; // 8 MiB
inline constexpr size_t kClusterRecordBytes = size_t(zkdevicecommon::kClusterCount) * 2 * sizeof(uint32_t);
inline constexpr GLuint kClusterRecordUnit = 4;
inline constexpr GLuint kLightIndexUnit = 5;

class ClusterLists {
public:
    ClusterLists();

    // Rebuilds the cluster boxes when the projection differs from the last
    // one in any element. True when it rebuilt them.
    bool updateBoxes(const glm::mat4& projection);

    // Chooses the frame's lights and fills the records and the list.
    void fill(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection);

    const LightsUniformData& lights() const { return *lights_; }
    // Two words per cluster: first entry, spots << 16 | points.
    const uint32_t* records() const { return records_.data(); }
    const uint8_t* indexList() const { return list_.data(); }
    // Bytes of slice s's region in use this frame.
    size_t sliceBytesUsed(int slice) const { return sliceUsed_[size_t(slice)]; }
    int boxRebuilds() const { return boxRebuilds_; }

private:
    std::unique_ptr<LightsUniformData> lights_;
    glm::mat4 projection_{1.0f};
    bool haveBoxes_ = false;
    int boxRebuilds_ = 0;
    std::vector<zkdevicecommon::ClusterAABB> boxes_;
    std::vector<uint32_t> records_;
    std::vector<uint8_t> list_;
    std::vector<unsigned short> pointCounts_;
    std::vector<unsigned short> spotCounts_;
    std::vector<size_t> sliceUsed_;
};

class ClusteredShading {
public:
    ClusteredShading() = default;
    ~ClusteredShading();
    ClusteredShading(const ClusteredShading&) = delete;
    ClusteredShading& operator=(const ClusteredShading&) = delete;

    // Makes the GL objects; lightsBlockBytes is the driver's size of the
    // "LightsUniforms" block (at least the CPU image). Errors go to result.
    bool init(size_t lightsBlockBytes, zkdeviceinterface::IInitResult* result);

    // Once per frame: CPU lists, then the upload of the parts in use.
    void update(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection);

    // Binds the two buffer textures on units 4 and 5 and the lights block.
    void bind();

    const ClusterLists& lists() const { return lists_; }
    GLuint recordBuffer() const { return recordBuffer_; }
    GLuint indexBuffer() const { return indexBuffer_; }
    GLuint lightsBuffer() const { return lightsBuffer_; }
    // Bytes of the index list uploaded by the last update.
    size_t lastIndexUploadBytes() const { return lastIndexUpload_; }

private:
    void destroy();

    ClusterLists lists_;
    bool ready_ = false;
    GLuint recordBuffer_ = 0;
    GLuint recordTexture_ = 0;
    GLuint indexBuffer_ = 0;
    GLuint indexTexture_ = 0;
    GLuint lightsBuffer_ = 0;
    size_t lightsBufferBytes_ = 0;
    size_t lastIndexUpload_ = 0;
};

} // namespace zkgl4
