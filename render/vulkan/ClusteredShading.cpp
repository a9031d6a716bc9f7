/*
 * Sorts a scene's point and spot lights into view clusters and hands the result to the fragment
 * shaders. Each frame, update rebuilds the CPU lists, then updateGpuBuffer packs them into one
 * swapchain image's region, directly or by way of a staging buffer and a recorded copy. The lists
 * sit at a fixed stride on the CPU but are packed tightly within each depth slice of the region,
 * so update and writeRegion must walk the clusters in the same order. The cluster boxes depend on
 * the projection alone and are kept between frames.
 */
#include "render/vulkan/ClusteredShading.h"

#include <cstring>
#include <mutex>

#include "render/vulkan/Allocator.h"

namespace zkvulkan {

using namespace zkdevicecommon;

glm::mat4 openGlProjectionOf(const glm::mat4& vulkanProjection)
{
    // Rows: y' = -y (y up), z' = 2z - w (depth -w..w from 0..w).
    glm::mat4 m = vulkanProjection;
    // glm indexes [column][row], so each step changes rows 1 and 2 of one column. For w = 5, depth
    // 0 becomes -5 and depth 5 becomes 10 - 5 = 5.
    for (int column = 0; column < 4; ++column) {
        m[column][1] = -vulkanProjection[column][1];
        m[column][2] = 2.0f * vulkanProjection[column][2] - vulkanProjection[column][3];
    }
    return m;
}

// --- the CPU lists ------------------------------------------------------------------------------

ClusterLightLists::ClusterLightLists()
    : aabbs_(kClusterCount), points_(kMaxClusterLights), spots_(kMaxClusterLights), lists_(kClusterIndexBytes, 0),
      pointCounts_(kClusterCount, 0), spotCounts_(kClusterCount, 0), entries_(kClusterCount),
      sliceUsed_(kClusterSlices, 0)
{
    // Gives the table valid offsets before the first update: slice 1 starts at 1024 x 512 =
    // 524288. With every count at 0, lists in this state describe clusters without lights.
    for (int s = 0; s < kClusterSlices; ++s)
        for (size_t c = 0; c < kClustersPerSlice; ++c)
            entries_[size_t(s) * kClustersPerSlice + c].first = uint32_t(size_t(s) * kClusterSliceBytes);
}

bool ClusterLightLists::updateAabbs(const glm::mat4& projection)
{
    // The flag matters when the first projection is the identity, which projection_ already holds:
    // the comparison alone would skip the first build.
    if (haveAabbs_ && projection == projection_)
        return false;
    projection_ = projection;
    haveAabbs_ = true;
    ++aabbBuilds_;
    // Large (33 x 33 x 2 points) and needed only here.
    struct Corners {
        CornerGrid nearGrid;
        CornerGrid farGrid;
    };
    auto corners = std::make_unique<Corners>();
    makeClusterCornerGrids(openGlProjectionOf(projection), corners->nearGrid, corners->farGrid, -1.0f, 1.0f);
    initializeClusterAABBs(aabbs_.data(), corners->nearGrid, corners->farGrid);
    return true;
}

void ClusterLightLists::update(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection)
{
    // Must come before fillAllClusterLights, which is given these boxes.
    updateAabbs(projection);
    const glm::mat4 glProjection = openGlProjectionOf(projection);
    const zkmath::Frustum frustum(&glProjection[0][0]);
    pointCount_ = 0;
    spotCount_ = 0;
    createLightLists(scene, frustum, points_.data(), spots_.data(), &pointCount_, &spotCount_);

    fillAllClusterLights(points_.data(), spots_.data(), int(pointCount_), int(spotCount_), aabbs_.data(), lists_.data(),
                         kClusterListStride, pointCounts_.data(), spotCounts_.data(), 1);
    for (int s = 0; s < kClusterSlices; ++s) {
        // Offsets count from the start of the index list, not of the region. A slice cannot run
        // into the next one: 1024 clusters of at most 512 bytes fill exactly its 524288.
        size_t position = size_t(s) * kClusterSliceBytes;
        for (size_t c = 0; c < kClustersPerSlice; ++c) {
            const size_t cluster = size_t(s) * kClustersPerSlice + c;
            // With 3 points and 2 spots in cluster 0 of slice 0, counts is 2 x 65536 + 3 = 131075
            // and first is 0, and cluster 1 starts at 5.
            entries_[cluster].counts = uint32_t(spotCounts_[cluster]) << 16 | pointCounts_[cluster];
            entries_[cluster].first = uint32_t(position);
            position += size_t(pointCounts_[cluster]) + spotCounts_[cluster];
        }
        sliceUsed_[size_t(s)] = position - size_t(s) * kClusterSliceBytes;
    }
}

void ClusterLightLists::writeRegion(uint8_t* region, std::vector<VkBufferCopy>* written) const
{
    std::memcpy(region + kClusterTableOffset, entries_.data(), kClusterTableBytes);
    std::memcpy(region + kClusterPointLightsOffset, points_.data(), kClusterPointLightsBytes);
    std::memcpy(region + kClusterSpotLightsOffset, spots_.data(), kClusterSpotLightsBytes);
    // The table and both light arrays lie back to back from offset 0, so one range of 151552 bytes
    // covers them.
    if (written)
        written->push_back({0, 0, kClusterIndexOffset});
    // Only the lists in use: no entry points past them.
    for (int s = 0; s < kClusterSlices; ++s) {
        const size_t sliceStart = kClusterIndexOffset + size_t(s) * kClusterSliceBytes;
        uint8_t* out = region + sliceStart;
        for (size_t c = 0; c < kClustersPerSlice; ++c) {
            const size_t cluster = size_t(s) * kClustersPerSlice + c;
            const size_t count = size_t(pointCounts_[cluster]) + spotCounts_[cluster];
            if (count != 0)
                std::memcpy(out, lists_.data() + cluster * kClusterListStride, count);
            // Advances by the same counts as position does in update, which keeps each list at the
            // offset its table entry names.
            out += count;
        }
        // Vulkan does not allow a copy of size 0, so a slice without lights adds no range.
        if (written && sliceUsed_[size_t(s)] != 0)
            written->push_back({sliceStart, sliceStart, sliceUsed_[size_t(s)]});
    }
}

// --- the GPU buffer -------------------------------------------------------------------------

bool ClusteredShading::init(VkDevice, Allocator& allocator, uint32_t imageCount, Staging staging)
{
    // Earlier buffers must go back to the allocator they came from, so this precedes the change of
    // allocator_.
    destroy();
    allocator_ = &allocator;
    if (imageCount == 0)
        return true;
    const VkDeviceSize size = CLUSTER_REGION_SIZE * imageCount;

    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = size;
    bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    gpu::AllocationCreateInfo allocationInfo;
    allocationInfo.usage = gpu::MemoryUsage::Auto;
    allocationInfo.flags = gpu::ALLOCATION_CREATE_MAPPED | gpu::ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE |
                           gpu::ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD;

    bool hostVisible = false;
    {
        // The scope ends the lock before the destroy() further down, which may take the same
        // mutex.
        std::lock_guard<std::mutex> lock(allocator.mutex());
        gpu::MemoryAllocator& memory = *allocator.handle();
        gpu::AllocationInfo info;
        if (memory.createBuffer(bufferInfo, allocationInfo, &buffer_, &allocation_, &info) != VK_SUCCESS)
            return false;
        bufferMapped_ = static_cast<uint8_t*>(info.mappedData);
        // The buffer may land in memory the host cannot write, so both the memory type and the
        // mapping are checked before choosing direct writes.
        hostVisible = (memory.getAllocationMemoryProperties(allocation_) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) &&
                      bufferMapped_;
    }
    mapped_ = bufferMapped_;
    if (!hostVisible || staging == Staging::Forced) {
        // Kept with the regions: every frame writes its region here and
        // copies the changed ranges on.
        auto made = std::make_unique<StagingBuffer>(allocator);
        if (!made->create(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, gpu::MemoryUsage::Auto,
                          gpu::ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE)) {
            destroy();
            return false;
        }
        staging_ = std::move(made);
        mapped_ = staging_->data;
    }
    // Every region starts with empty clusters (no lights), in case a frame
    // draws before its first update.
    const ClusterLightLists empty;
    for (uint32_t i = 0; i < imageCount; ++i)
        empty.writeRegion(mapped_ + CLUSTER_REGION_SIZE * i);
    // Set last: after a failed init the count is still 0, so updateGpuBuffer and the two region
    // getters turn every index away.
    regionCount_ = imageCount;
    return true;
}

void ClusteredShading::destroy()
{
    staging_.reset();
    // Without a buffer, as before init or after an earlier destroy, the lock is not taken.
    if (allocator_ && buffer_) {
        std::lock_guard<std::mutex> lock(allocator_->mutex());
        if (gpu::MemoryAllocator* memory = allocator_->handle())
            memory->destroyBuffer(buffer_, allocation_);
    }
    buffer_ = VK_NULL_HANDLE;
    allocation_ = nullptr;
    mapped_ = bufferMapped_ = nullptr;
    regionCount_ = 0;
}

VkDescriptorBufferInfo ClusteredShading::getDescriptorBufferInfo(uint32_t imageIndex) const
{
    // The index is not checked here and must be below regionCount(). A region is 33360 x 256
    // bytes, so each start meets the device's storage buffer offset alignment, which Vulkan caps
    // at 256.
    return {buffer_, CLUSTER_REGION_SIZE * imageIndex, CLUSTER_REGION_SIZE};
}

void ClusteredShading::update(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection)
{
    // Changes only the host-side lists; a region takes them over when updateGpuBuffer runs for its
    // image.
    lists_.update(scene, projection);
}

void ClusteredShading::updateGpuBuffer(uint32_t imageIndex, VkCommandBuffer commandBuffer)
{
    // An image the buffer has no region for (the swapchain grew and the
    // regions were not made anew) is never written past the buffer's end.
    if (imageIndex >= regionCount_ || !mapped_)
        return;
    const VkDeviceSize base = CLUSTER_REGION_SIZE * imageIndex;
    copies_.clear();
    lists_.writeRegion(mapped_ + base, staging_ ? &copies_ : nullptr);
    if (!staging_ || !commandBuffer)
        return; // coherent host memory: the frame's submission makes the writes visible
    // The ranges come relative to the region. Source and destination shift alike because the
    // staging buffer has the same size and layout as the storage buffer; for image 2 the base is
    // 17080320.
    for (VkBufferCopy& copy : copies_) {
        copy.srcOffset += base;
        copy.dstOffset += base;
    }
    // The range for the table and lights is there every time, so the count is at least 1, as
    // Vulkan requires.
    vkCmdCopyBuffer(commandBuffer, staging_->buffer.buffer, buffer_, uint32_t(copies_.size()), copies_.data());
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer_;
    // Covers the whole region, including list bytes that were not copied this time; no table entry
    // points at those.
    barrier.offset = base;
    barrier.size = CLUSTER_REGION_SIZE;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 1, &barrier, 0, nullptr);
}

const uint8_t* ClusteredShading::mappedRegion(uint32_t imageIndex) const
{
    if (imageIndex >= regionCount_ || !mapped_)
        return nullptr;
    return mapped_ + CLUSTER_REGION_SIZE * imageIndex;
}

const uint8_t* ClusteredShading::bufferRegion(uint32_t imageIndex) const
{
    // Tests the storage buffer's own mapping, since mapped_ points into the staging buffer when
    // there is one.
    if (imageIndex >= regionCount_ || !bufferMapped_)
        return nullptr;
    return bufferMapped_ + CLUSTER_REGION_SIZE * imageIndex;
}

} // namespace zkvulkan
