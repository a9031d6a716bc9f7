// The GPU memory allocator on lavapipe, the validation layer watching:
// buffers and images bound where it says, one mapping per memory object,
// dedicated memory for large resources, a request beyond the heap refused,
// and defragmentation moves whose copies run on the GPU keeping the data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "render/vulkan/memory/MemoryAllocator.h"
#include "tests/render/vulkan/VulkanTestSupport.h"
#include "tests/support/gpu/VulkanTestContext.h"

namespace {

using namespace zkvulkan::gpu;

// Real buffers and images are created through MemoryAllocator on a Vulkan device, and its
// placement is checked against what the driver and the validation layer accept. GpuAllocatorTest
// sets up the context, the backend on its device and the allocator on that backend, and takes them
// down in reverse. Tests look up placements through info and must destroy what they create, since
// TearDown counts leftover allocations and then reads the collected messages. The defragmentation
// test also plays the caller's part: it makes new buffers, records the copies and swaps the
// handles between the start and end of a pass.
constexpr VkDeviceSize KiB = 1024;
constexpr VkDeviceSize MiB = 1024 * 1024;

class GpuAllocatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        vktest::useLavapipe();
        zktest::VulkanTestContext::Options options;
        // The allocator is told below that dedicated allocation is enabled, so the device must
        // really enable it. That extension in turn requires the memory requirements one.
        options.deviceExtensions = {VK_KHR_GET_MEMORY_REQUIREMENTS_2_EXTENSION_NAME,
                                    VK_KHR_DEDICATED_ALLOCATION_EXTENSION_NAME};
        context = std::make_unique<zktest::VulkanTestContext>(options);
        // A failed assertion leaves SetUp early with the later members still null, yet TearDown
        // runs all the same; hence its null checks.
        ASSERT_TRUE(context->ok()) << context->error();
        ASSERT_TRUE(context->validationEnabled());
        backend = std::make_unique<VulkanMemoryBackend>(context->physicalDevice(), context->device(), true);
        MemoryAllocator::Config config;
        // Small blocks keep the numbers manageable: four 256 KiB buffers fill one, and a 3 MiB
        // buffer can't fit in any.
        config.preferredBlockSize = MiB;
        config.dedicatedAllocationExtension = true;
        allocator = std::make_unique<MemoryAllocator>(*backend, context->device(), config);
    }

    void TearDown() override
    {
        if (allocator) {
            EXPECT_EQ(allocator->totalStatistics().allocationCount, 0u) << "allocations left by the test";
        }
        // The allocator works through the backend and the backend through the device, so they go
        // in this order. The messages are read after both are gone, which includes those raised
        // while memory is being freed.
        allocator.reset();
        backend.reset();
        if (context) {
            EXPECT_TRUE(context->validationMessages().empty()) << vktest::joined(context->validationMessages());
        }
        context.reset();
    }

    // Both transfer usages are set so that a buffer can be either end of a defragmentation copy.
    // The user data registers an allocation for moves; with the default null it stays where it is.
    VkResult buffer(VkDeviceSize size, MemoryUsage usage, uint32_t flags, VkBuffer* made, Allocation* allocation,
                    void* userData = nullptr)
    {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        AllocationCreateInfo create;
        create.usage = usage;
        create.flags = flags;
        create.userData = userData;
        return allocator->createBuffer(info, create, made, allocation);
    }

    // The result is a snapshot. A defragmentation pass can change an allocation's memory and
    // offset, so ask again instead of keeping one.
    AllocationInfo info(Allocation allocation)
    {
        AllocationInfo placed;
        allocator->getAllocationInfo(allocation, &placed);
        return placed;
    }

    std::unique_ptr<zktest::VulkanTestContext> context;
    std::unique_ptr<VulkanMemoryBackend> backend;
    std::unique_ptr<MemoryAllocator> allocator;
};

TEST_F(GpuAllocatorTest, BuffersAndImagesLiveInSeparateBlocksAndShareOneMapping)
{
    VkBuffer a, b;
    Allocation aMemory, bMemory;
    // This buffer stays mapped from creation on, which means that mapping its neighbour below has
    // to reuse the existing mapping.
    ASSERT_EQ(buffer(4 * KiB, MemoryUsage::CpuToGpu, ALLOCATION_CREATE_MAPPED, &a, &aMemory), VK_SUCCESS);
    ASSERT_EQ(buffer(4 * KiB, MemoryUsage::CpuToGpu, 0, &b, &bMemory), VK_SUCCESS);
    EXPECT_EQ(info(aMemory).deviceMemory, info(bMemory).deviceMemory);
    ASSERT_NE(info(aMemory).mappedData, nullptr);
    void* mapped = nullptr;
    // The validation layer reports a memory object mapped twice.
    ASSERT_EQ(allocator->mapMemory(bMemory, &mapped), VK_SUCCESS);
    // Pointers as far apart as the offsets show that both come from one mapping of the memory
    // object.
    EXPECT_EQ(static_cast<char*>(mapped) - static_cast<char*>(info(aMemory).mappedData),
              ptrdiff_t(info(bMemory).offset) - ptrdiff_t(info(aMemory).offset));
    allocator->unmapMemory(bMemory);

    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {64, 64, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    AllocationCreateInfo imageAllocation;
    imageAllocation.usage = MemoryUsage::Auto;
    VkImage image;
    Allocation imageMemory;
    ASSERT_EQ(allocator->createImage(imageInfo, imageAllocation, &image, &imageMemory), VK_SUCCESS);
    // Vulkan wants linear and optimally tiled resources kept bufferImageGranularity apart within
    // one memory object; in separate blocks the question doesn't come up.
    EXPECT_NE(info(imageMemory).deviceMemory, info(aMemory).deviceMemory)
        << "an optimal image shares a block with buffers";
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(context->device(), image, &requirements);
    EXPECT_EQ(info(imageMemory).offset % requirements.alignment, 0u);

    allocator->destroyImage(image, imageMemory);
    allocator->destroyBuffer(b, bMemory);
    allocator->destroyBuffer(a, aMemory);
}

TEST_F(GpuAllocatorTest, LargeResourcesGetDedicatedMemoryAndTooLargeOnesAreRefused)
{
    VkBuffer large;
    Allocation largeMemory;
    ASSERT_EQ(buffer(3 * MiB, MemoryUsage::GpuOnly, 0, &large, &largeMemory), VK_SUCCESS);
    EXPECT_EQ(info(largeMemory).offset, 0u);
    EXPECT_EQ(allocator->totalStatistics().blockCount, 1u);
    // The driver may require more bytes than the buffer's size, so this is a lower bound.
    EXPECT_GE(allocator->totalStatistics().blockBytes, 3 * MiB);

    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(context->physicalDevice(), &properties);
    // A made-up non-null handle goes in, so the null found afterwards proves that the failed call
    // reset it.
    VkBuffer huge = reinterpret_cast<VkBuffer>(uint64_t(1));
    Allocation hugeMemory = nullptr;
    EXPECT_EQ(buffer(properties.memoryHeaps[0].size + MiB, MemoryUsage::GpuOnly, 0, &huge, &hugeMemory),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(huge, VK_NULL_HANDLE);
    EXPECT_EQ(hugeMemory, nullptr);
    allocator->destroyBuffer(large, largeMemory);
    // Dedicated memory goes back as soon as its resource is destroyed.
    EXPECT_EQ(allocator->totalStatistics().blockCount, 0u);
}

TEST_F(GpuAllocatorTest, DefragmentationCopiesOnTheGpuKeepTheData)
{
    constexpr int kCount = 8;
    constexpr VkDeviceSize kSize = 256 * KiB;
    // The values don't matter; the address of owners[i] identifies buffer i when a move is
    // proposed.
    int owners[kCount] = {};
    VkBuffer buffers[kCount];
    Allocation memory[kCount];
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(buffer(kSize, MemoryUsage::CpuOnly, 0, &buffers[i], &memory[i], &owners[i]), VK_SUCCESS);
        void* data = nullptr;
        ASSERT_EQ(allocator->mapMemory(memory[i], &data), VK_SUCCESS);
        // Each buffer gets its own byte, 0x10 to 0x17, so data that ends up in the wrong buffer is
        // noticed.
        std::memset(data, 0x10 + i, kSize);
        allocator->unmapMemory(memory[i]);
    }
    ASSERT_EQ(allocator->totalStatistics().blockCount, 2u);
    // Buffers 0 and 3 remain in the first block and 7 alone in the second, so one move is enough
    // to empty a block.
    for (int i : {1, 2, 4, 5, 6}) {
        allocator->destroyBuffer(buffers[i], memory[i]);
        buffers[i] = VK_NULL_HANDLE;
    }

    std::unique_ptr<DefragmentationContext> run;
    ASSERT_EQ(allocator->beginDefragmentation({}, &run), VK_SUCCESS);
    int moved = 0;
    for (;;) {
        DefragmentationPassMoveInfo pass;
        // VK_INCOMPLETE means that this pass has moves to carry out; from endDefragmentationPass
        // it means that another pass is needed.
        if (allocator->beginDefragmentationPass(*run, &pass) != VK_INCOMPLETE)
            break;
        std::vector<VkBuffer> old;
        ASSERT_TRUE(context->submitAndWait([&](VkCommandBuffer commands) {
            for (uint32_t m = 0; m < pass.moveCount; ++m) {
                // Moves are not numbered like the buffers, so the index is recovered from the user
                // data: &owners[7] - owners is 7.
                const int index = int(static_cast<int*>(info(pass.moves[m].srcAllocation).userData) - owners);
                VkBufferCreateInfo bufferInfo{};
                bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
                // Size and usage repeat those of the helper, so the new buffer fits the place
                // reserved for it.
                bufferInfo.size = kSize;
                bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                   VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
                VkBuffer fresh = VK_NULL_HANDLE;
                ASSERT_EQ(vkCreateBuffer(context->device(), &bufferInfo, nullptr, &fresh), VK_SUCCESS);
                // A buffer can't be bound to other memory later, so a move needs a new buffer,
                // bound to the temporary allocation at the destination.
                ASSERT_EQ(allocator->bindBufferMemory(pass.moves[m].dstTmpAllocation, fresh), VK_SUCCESS);
                const VkBufferCopy region{0, 0, kSize};
                vkCmdCopyBuffer(commands, buffers[index], fresh, 1, &region);
                old.push_back(buffers[index]);
                buffers[index] = fresh;
                ++moved;
            }
        }));
        // The old buffers can go now because the submission has finished reading them, and they go
        // before the pass ends and gives up their place.
        for (VkBuffer buffer : old)
            vkDestroyBuffer(context->device(), buffer, nullptr);
        if (allocator->endDefragmentationPass(*run, &pass) != VK_INCOMPLETE)
            break;
    }
    DefragmentationStats stats;
    allocator->endDefragmentation(std::move(run), &stats);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(stats.deviceMemoryBlocksFreed, 1u);
    EXPECT_EQ(allocator->totalStatistics().blockCount, 1u);
    // The allocation handles are the ones from the start; only the buffer handle of 7 was
    // replaced. Mapping memory[7] now shows the copy.
    for (int i : {0, 3, 7}) {
        void* data = nullptr;
        ASSERT_EQ(allocator->mapMemory(memory[i], &data), VK_SUCCESS);
        const auto* bytes = static_cast<const uint8_t*>(data);
        EXPECT_TRUE(std::all_of(bytes, bytes + kSize, [i](uint8_t b) { return b == 0x10 + i; })) << i;
        allocator->unmapMemory(memory[i]);
        allocator->destroyBuffer(buffers[i], memory[i]);
    }
}

} // namespace
