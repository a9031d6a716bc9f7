#pragma once
// Clustered point and spot lights of the Vulkan renderer. The view frustum
// is cut into 16 depth slices of 32 x 32 tiles; ClusterLightLists lists on
// the CPU the lights that can reach each cluster (with the shared functions
// the OpenGL 4 device uses, so both devices light a scene alike), and
// ClusteredShading writes the result into the storage buffer the fragment
// shaders read (set 0, binding 2): one region of CLUSTER_REGION_SIZE bytes
// per swapchain image.
//
// Region layout (little-endian; shaders/clusters.glsl reads it):
//   0       cluster table, 16384 entries of two 32-bit words:
//           (spot count << 16 | point count, byte offset of the list)
//   131072  256 point lights of 32 bytes (view space)
//   139264  256 spot lights of 48 bytes (view space)
//   151552  light index list, one byte per entry (index into its array);
//           depth slice s owns the 524288 bytes from s x 524288, its
//           clusters' lists packed in cluster order, points then spots.
// Cluster index = (slice x 32 + row) x 32 + column; row 0 is the top of the
// view, column 0 its left (as in the OpenGL 4 device).
//
// Render thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "render/device/ClusteredLights.h"
#include "render/device/Device.h"
#include "render/vulkan/StagingBuffer.h"
#include "render/vulkan/memory/MemoryAllocator.h"

namespace zkvulkan {

class Allocator;

inline constexpr size_t kClusterTableOffset = 0;
inline constexpr size_t kClusterTableBytes = size_t(zkdevicecommon::kClusterCount) * 8;       // 131072
inline constexpr size_t kClusterPointLightsOffset = kClusterTableOffset + kClusterTableBytes; // 131072
inline constexpr size_t kClusterPointLightsBytes = zkdevicecommon::kMaxClusterLights *
                                                   sizeof(zkdevicecommon::ClusteredShadingPointLight);   // 8192
inline constexpr size_t kClusterSpotLightsOffset = kClusterPointLightsOffset + kClusterPointLightsBytes; // 139264
inline constexpr size_t kClusterSpotLightsBytes = zkdevicecommon::kMaxClusterLights *
                                                  sizeof(zkdevicecommon::ClusteredShadingSpotLight); // 12288
inline constexpr size_t kClusterIndexOffset = kClusterSpotLightsOffset + kClusterSpotLightsBytes;    // 151552
inline constexpr size_t kClustersPerSlice = size_t(zkdevicecommon::kClusterRows) * zkdevicecommon::kClusterColumns;
inline constexpr size_t kClusterListStride = zkdevicecommon::clusterListCapacity(1);              // 512
inline constexpr size_t kClusterSliceBytes = kClustersPerSlice * kClusterListStride;              // 524288
inline constexpr size_t kClusterIndexBytes = kClusterSliceBytes * zkdevicecommon::kClusterSlices; // 8 MiB
static_assert(kClusterIndexOffset == 151552);
static_assert(kClusterIndexOffset + kClusterIndexBytes == 8540160);

// The projection in the OpenGL conventions the shared cluster functions
// use: clip depth -w..w and y up, from this renderer's depth 0..1, y-down
// projection.
glm::mat4 openGlProjectionOf(const glm::mat4& vulkanProjection);

// The CPU half: boxes, the frame's lights and the per-cluster lists.
class ClusterLightLists {
public:
    struct Entry {
        uint32_t counts = 0; // spots << 16 | points
        uint32_t first = 0;  // byte offset in the light index list
    };
    static_assert(sizeof(Entry) == 8);

    ClusterLightLists();

    // Rebuilds the boxes when the projection differs from the last one in
    // any element (the first call always builds them). True when it did.
    bool updateAabbs(const glm::mat4& projection);
    // The frame's lights (at most 256 of each kind, in view space) and
    // every cluster's list. `projection` is this renderer's.
    void update(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection);

    const Entry& entry(int cluster) const { return entries_[size_t(cluster)]; }
    const std::vector<Entry>& entries() const { return entries_; }
    // Cluster c's list: entry(c) gives its length (points + spots).
    const uint8_t* clusterList(int cluster) const { return lists_.data() + size_t(cluster) * kClusterListStride; }
    // Bytes of slice s's part of the index list in use.
    size_t sliceBytesUsed(int slice) const { return sliceUsed_[size_t(slice)]; }
    unsigned pointLightCount() const { return pointCount_; }
    unsigned spotLightCount() const { return spotCount_; }
    const zkdevicecommon::ClusteredShadingPointLight* pointLights() const { return points_.data(); }
    const zkdevicecommon::ClusteredShadingSpotLight* spotLights() const { return spots_.data(); }
    const zkdevicecommon::ClusterAABB& aabb(int cluster) const { return aabbs_[size_t(cluster)]; }
    int aabbBuilds() const { return aabbBuilds_; }

    // Writes one region (the table, both light arrays and the used parts of
    // the index list; the rest is left as it was) and appends the byte
    // ranges written, relative to the region, to `written` when given.
    void writeRegion(uint8_t* region, std::vector<VkBufferCopy>* written = nullptr) const;

private:
    glm::mat4 projection_{1.0f};
    bool haveAabbs_ = false;
    int aabbBuilds_ = 0;
    std::vector<zkdevicecommon::ClusterAABB> aabbs_;
    std::vector<zkdevicecommon::ClusteredShadingPointLight> points_;
    std::vector<zkdevicecommon::ClusteredShadingSpotLight> spots_;
    unsigned pointCount_ = 0;
    unsigned spotCount_ = 0;
    std::vector<uint8_t> lists_; // at kClusterListStride per cluster
    std::vector<unsigned short> pointCounts_;
    std::vector<unsigned short> spotCounts_;
    std::vector<Entry> entries_;
    std::vector<size_t> sliceUsed_;
};

// The GPU half: the storage buffer and its per-image regions.
class ClusteredShading {
public:
    static constexpr VkDeviceSize CLUSTER_REGION_SIZE = 8540160;

    enum class Staging {
        WhenNeeded, // only when the buffer's memory is not host-visible
        Forced,     // (tests) through a staging buffer whatever the memory
    };

    ClusteredShading() = default;
    ~ClusteredShading() { destroy(); }
    ClusteredShading(const ClusteredShading&) = delete;
    ClusteredShading& operator=(const ClusteredShading&) = delete;

    // One region per image, each starting with empty clusters; a
    // host-visible buffer is written through its own mapping, another one
    // through a staging buffer of the same size. False when a buffer cannot
    // be made. Replaces earlier buffers (the device must be idle).
    bool init(VkDevice device, Allocator& allocator, uint32_t imageCount, Staging staging = Staging::WhenNeeded);
    // Frees the buffers (the device must still exist and be idle).
    void destroy();

    // (buffer, offset, range) of image i's region.
    VkDescriptorBufferInfo getDescriptorBufferInfo(uint32_t imageIndex) const;
    uint32_t regionCount() const { return regionCount_; }
    bool hasStagingBuffer() const { return staging_ != nullptr; }
    VkBuffer buffer() const { return buffer_; }

    // Per frame: the lights of the scene, with the renderer's projection.
    void update(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection);
    // Per frame, after the image's previous frame finished and before the
    // render pass begins: writes the image's region; with a staging buffer
    // records the copy and the barrier before the fragment shaders read.
    // An image without a region is left alone.
    void updateGpuBuffer(uint32_t imageIndex, VkCommandBuffer commandBuffer);

    const ClusterLightLists& lists() const { return lists_; }
    // The host's copy of image i's region (the buffer's own mapping or the
    // staging buffer's); null without one.
    const uint8_t* mappedRegion(uint32_t imageIndex) const;
    // The storage buffer's own mapping of image i's region when its memory
    // is host-visible (with a staging buffer: what the copies wrote); null
    // otherwise.
    const uint8_t* bufferRegion(uint32_t imageIndex) const;

private:
    Allocator* allocator_ = nullptr;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    gpu::Allocation allocation_ = nullptr;
    std::unique_ptr<StagingBuffer> staging_; // when the buffer's memory is not written directly
    uint8_t* mapped_ = nullptr;
    uint8_t* bufferMapped_ = nullptr;
    uint32_t regionCount_ = 0;
    ClusterLightLists lists_;
    std::vector<VkBufferCopy> copies_;
};

} // namespace zkvulkan
