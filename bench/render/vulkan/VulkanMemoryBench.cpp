// The Vulkan renderer's GPU memory allocator against asking the driver for
// a memory object per resource, on lavapipe in the same run:
//
// BM_AllocatorMemory / BM_DriverMemory: 256 allocations of the given size,
//   then 256 frees; items are allocations plus frees.
// BM_AllocatorBuffers / BM_DriverBuffers: the same for whole buffers
//   (create, query requirements, allocate, bind; destroy and free).
//
// No validation layer: the figures are the allocator's and the driver's.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "render/vulkan/memory/MemoryAllocator.h"
#include "tests/support/gpu/VulkanTestContext.h"

namespace {

using namespace zkvulkan::gpu;

// Driver benchmarks hold this many memory objects at once, well under the 4096 that Vulkan
// guarantees as the least limit on live allocations.
constexpr int kBatch = 256;

// Members are destroyed in reverse order of declaration, so the allocator goes before the backend
// it refers to, and both go before the context that owns the device. Keep that order when adding
// members. When the context fails to start, backend and allocator stay null, so each benchmark
// checks context->ok() before it touches them.
struct Bed {
    Bed()
    {
        zktest::VulkanTestContext::Options options;
        options.validation = false;
        context = std::make_unique<zktest::VulkanTestContext>(options);
        if (!context->ok())
            return;
        backend = std::make_unique<VulkanMemoryBackend>(context->physicalDevice(), context->device(), false);
        allocator = std::make_unique<MemoryAllocator>(*backend, context->device(), MemoryAllocator::Config{});
        // A mask of ~0u rules out no memory type, leaving the device-local property to decide.
        // BM_DriverMemory uses the result because it has no resource whose requirements could
        // narrow the choice.
        memoryType = context->findMemoryType(~0u, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    }

    std::unique_ptr<zktest::VulkanTestContext> context;
    std::unique_ptr<VulkanMemoryBackend> backend;
    std::unique_ptr<MemoryAllocator> allocator;
    uint32_t memoryType = 0;
};

// The first caller builds the bed and the later ones share it, which keeps device creation out of
// the timed loops. State held by the allocator therefore carries over from one benchmark to the
// next.
Bed& bed()
{
    static Bed instance;
    return instance;
}

// Both buffer benchmarks take their description from here, so they create identical buffers and
// differ in how memory is found and bound.
VkBufferCreateInfo bufferInfo(VkDeviceSize size)
{
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return info;
}

// One iteration is 256 allocations and 256 frees, so 1,000 iterations count as 512,000 items. The
// counter holds the same total, and kIsRate divides it by the elapsed time.
void finish(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kBatch * 2);
    state.counters["allocs+frees/s"] = benchmark::Counter(double(state.iterations()) * kBatch * 2,
                                                          benchmark::Counter::kIsRate);
}

void BM_AllocatorMemory(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.context->ok()) {
        state.SkipWithError(b.context->error().c_str());
        return;
    }
    MemoryRequest request;
    request.requirements.size = VkDeviceSize(state.range(0));
    request.requirements.alignment = 256;
    // With every type bit set, the request excludes no memory type and the choice is left to the
    // GpuOnly usage below.
    request.requirements.memoryTypeBits = ~0u;
    AllocationCreateInfo info;
    info.usage = MemoryUsage::GpuOnly;
    std::vector<Allocation> allocations(kBatch);
    for (auto _ : state) {
        for (Allocation& allocation : allocations)
            if (b.allocator->allocateMemory(request, info, &allocation) != VK_SUCCESS)
                state.SkipWithError("allocation failed");
        // Frees start once the whole batch is live, oldest first, so the allocator has to place
        // 256 allocations side by side and cannot hand one slot out again and again.
        for (Allocation allocation : allocations)
            b.allocator->freeMemory(allocation);
    }
    finish(state);
}

void BM_DriverMemory(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.context->ok()) {
        state.SkipWithError(b.context->error().c_str());
        return;
    }
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = VkDeviceSize(state.range(0));
    info.memoryTypeIndex = b.memoryType;
    // Sized before the loop, so the timing has no vector growth in it; each iteration overwrites
    // the handles of the last.
    std::vector<VkDeviceMemory> memories(kBatch);
    for (auto _ : state) {
        for (VkDeviceMemory& memory : memories)
            if (vkAllocateMemory(b.context->device(), &info, nullptr, &memory) != VK_SUCCESS)
                state.SkipWithError("allocation failed");
        for (VkDeviceMemory memory : memories)
            vkFreeMemory(b.context->device(), memory, nullptr);
    }
    finish(state);
}

// A single createBuffer call stands against the create, query, allocate and bind sequence written
// out in BM_DriverBuffers.
void BM_AllocatorBuffers(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.context->ok()) {
        state.SkipWithError(b.context->error().c_str());
        return;
    }
    const VkBufferCreateInfo info = bufferInfo(VkDeviceSize(state.range(0)));
    AllocationCreateInfo allocationInfo;
    allocationInfo.usage = MemoryUsage::GpuOnly;
    std::vector<VkBuffer> buffers(kBatch);
    std::vector<Allocation> allocations(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            if (b.allocator->createBuffer(info, allocationInfo, &buffers[size_t(i)], &allocations[size_t(i)]) !=
                VK_SUCCESS)
                state.SkipWithError("buffer failed");
        for (int i = 0; i < kBatch; ++i)
            b.allocator->destroyBuffer(buffers[size_t(i)], allocations[size_t(i)]);
    }
    finish(state);
}

void BM_DriverBuffers(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.context->ok()) {
        state.SkipWithError(b.context->error().c_str());
        return;
    }
    const VkDevice device = b.context->device();
    const VkBufferCreateInfo info = bufferInfo(VkDeviceSize(state.range(0)));
    std::vector<VkBuffer> buffers(kBatch);
    std::vector<VkDeviceMemory> memories(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            vkCreateBuffer(device, &info, nullptr, &buffers[size_t(i)]);
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(device, buffers[size_t(i)], &requirements);
            VkMemoryAllocateInfo allocate{};
            allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            // The driver may ask for more than info.size, so the allocation follows the reported
            // size, and the type must be one that memoryTypeBits permits.
            allocate.allocationSize = requirements.size;
            allocate.memoryTypeIndex = b.context->findMemoryType(requirements.memoryTypeBits,
                                                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
            if (vkAllocateMemory(device, &allocate, nullptr, &memories[size_t(i)]) != VK_SUCCESS)
                state.SkipWithError("allocation failed");
            // Offset 0 meets any alignment, as each buffer has a memory object to itself.
            vkBindBufferMemory(device, buffers[size_t(i)], memories[size_t(i)], 0);
        }
        for (int i = 0; i < kBatch; ++i) {
            // The buffer goes first, so memory is not freed while a buffer is still bound to it.
            vkDestroyBuffer(device, buffers[size_t(i)], nullptr);
            vkFreeMemory(device, memories[size_t(i)], nullptr);
        }
    }
    finish(state);
}

// 4 KiB (a small vertex buffer), 64 KiB (a texture), 1 MiB (a uniform buffer).
BENCHMARK(BM_AllocatorMemory)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_DriverMemory)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_AllocatorBuffers)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
// Wall time also counts work the driver does on other threads, which processor time of the calling
// thread would miss.
BENCHMARK(BM_DriverBuffers)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
