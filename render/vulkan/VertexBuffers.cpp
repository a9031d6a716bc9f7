/*
 * Keeps the contents of a vertex or index buffer in one or more versions and steers each write to
 * a version that no unfinished frame reads. useInFrame() stamps the current version with a frame
 * serial, and writableVersion() compares that stamp with the last finished serial to reuse, switch
 * or add a version. Writes to dynamic buffers go through mapped memory, those to static buffers
 * through a staging buffer and a utility command buffer. An empty version list means the device
 * has gone, and the entry points then do nothing. Allocator calls are made under its mutex, which
 * is not recursive, so helpers that lock it must be called without it.
 */
#include "render/vulkan/VertexBuffers.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/Log.h"
#include "render/vulkan/StagingBuffer.h"
#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanObjectHost.h"

namespace zkvulkan {

namespace {

constexpr VkAccessFlags kDrawReads = VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_INDEX_READ_BIT;
// The vertex input stage covers index fetches as well as attribute fetches, so one barrier serves
// both kinds of buffer.
constexpr VkPipelineStageFlags kDrawStages = VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
constexpr const char* kNoStagingMemory = "no memory for a staging buffer";

// Later draws read what a transfer wrote.
void recordTransferToDrawBarrier(VkCommandBuffer commands, VkBuffer buffer)
{
    // Submission order alone does not make the copied bytes visible to vertex input; this barrier
    // does, for the whole buffer.
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = kDrawReads;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, kDrawStages, 0, 0, nullptr, 1, &barrier, 0, nullptr);
}

} // namespace

// One copy of the contents. Registered with the allocator (static
// versions) so that the defragmentation can rebuild it elsewhere.
struct VulkanVertexBuffer::Version final : MovableResource {
    explicit Version(VulkanVertexBuffer& owner) : owner(owner)
    {
        // The allocator is given the address of userData, so a Version must not change its place
        // in memory. The versions are held by unique_ptr, so growth of the vector leaves them
        // where they are.
        userData.kind = AllocationUserData::VERTEX_BUFFER;
        userData.object = this;
    }

    // Makes a second VkBuffer on the destination memory, records a copy into it and then switches
    // the handle. A failure before the copy is recorded leaves the old buffer in use. Handles
    // obtained earlier no longer name the current buffer after a move, so draws should ask
    // useInFrame() again.
    void moveToAllocation(VkCommandBuffer commands, gpu::MemoryAllocator& memory, gpu::Allocation destination,
                          RetiredObjects& retired) override
    {
        VkBuffer moved = VK_NULL_HANDLE;
        check(vkCreateBuffer(owner.device_, &owner.createInfo_, nullptr, &moved), "vk::Device::createBuffer");
        const VkResult bound = memory.bindBufferMemory(destination, moved);
        if (bound != VK_SUCCESS) {
            // Nothing owns the new handle yet, so it is destroyed by hand before the throw.
            vkDestroyBuffer(owner.device_, moved, nullptr);
            throw VulkanError(bound, "vk::Device::bindBufferMemory");
        }
        VkBufferCopy region{0, 0, owner.createInfo_.size};
        vkCmdCopyBuffer(commands, buffer, moved, 1, &region);
        recordTransferToDrawBarrier(commands, moved);
        // The copy is only recorded at this point and will still read the old buffer, so that
        // buffer is retired and not destroyed at once.
        retired.buffers.push_back(buffer);
        buffer = moved;
    }

    VulkanVertexBuffer& owner;
    VkBuffer buffer = VK_NULL_HANDLE;
    gpu::Allocation allocation = nullptr;
    // Zero until a frame uses it, which always compares as finished.
    uint64_t lastUse = 0; // serial of the last frame that reads it
    AllocationUserData userData;
};

VulkanVertexBuffer::VulkanVertexBuffer(VulkanObjectHost& renderer, size_t bytes, int vertexFormat, bool dynamic)
    : DeviceObjectOf(renderer, zkdeviceinterface::DeviceObjectKind::Buffer), device_(renderer.device()),
      allocator_(renderer.allocator()), size_(bytes), vertexFormat_(vertexFormat), dynamic_(dynamic)
{
    createInfo_.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo_.size = bytes;
    // Each version can be the source of a copy (read-back, carry-over, move) and the target of
    // one. All versions share this create info, so they are interchangeable.
    createInfo_.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                        (vertexFormat == kIndexBuffer ? VK_BUFFER_USAGE_INDEX_BUFFER_BIT
                                                      : VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    createInfo_.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
}

VulkanVertexBuffer* VulkanVertexBuffer::create(VulkanObjectHost& renderer, size_t bytes, int vertexFormat,
                                               unsigned usage, const void* data)
{
    // The index buffer marker is -1 and lies outside the vertex format range, so it is tested
    // separately.
    const bool formatKnown = vertexFormat == kIndexBuffer ||
                             (vertexFormat >= 0 && vertexFormat < zkdeviceinterface::Device::VERTEXFORMAT_COUNT);
    if (bytes == 0 || !formatKnown) {
        LOG_WARNING("Vulkan renderer: refused a buffer of %zu bytes in format %d\n", bytes, vertexFormat);
        return nullptr;
    }
    // Any usage other than USAGE_STATIC makes the buffer dynamic. If creation stops before a
    // version exists, the destructor finds an empty list and returns early.
    std::unique_ptr<VulkanVertexBuffer> buffer(
        new VulkanVertexBuffer(renderer, bytes, vertexFormat, usage != zkdeviceinterface::Device::USAGE_STATIC));
    try {
        std::unique_ptr<Version> first = buffer->makeVersion();
        if (!first) {
            LOG_ERROR("Vulkan renderer: no memory for a buffer of %zu bytes\n", bytes);
            return nullptr;
        }
        // The version must be in the list before copy() runs, because copy() takes an empty list
        // for a lost device.
        buffer->versions_.push_back(std::move(first));
        if (data)
            buffer->copy(0, bytes, data);
        // Registered only after the first fill, so the defragmentation does not move the version
        // while it is being uploaded.
        buffer->registerForMoves(*buffer->versions_.front());
    } catch (const std::exception& e) {
        LOG_ERROR("Vulkan renderer: buffer not made: %s\n", e.what());
        return nullptr;
    }
    return buffer.release();
}

VulkanVertexBuffer::~VulkanVertexBuffer()
{
    VulkanObjectHost* renderer = owner();
    if (!renderer || versions_.empty())
        return; // the device went first and freed everything (deviceGone)
    renderer->bufferReleased(this);
    {
        // From now on the defragmentation leaves the versions alone.
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        // The registered pointers lead into the Version objects, which die with this destructor;
        // left in place they would dangle.
        for (const auto& version : versions_)
            allocator_.handle()->setAllocationUserData(version->allocation, nullptr);
    }
    // Frames in flight may still read them: they go once those are done.
    std::vector<std::pair<VkBuffer, gpu::Allocation>> doomed;
    // Handles are copied by value, and the task captures the allocator and not this buffer,
    // because the buffer is gone by the time the task runs.
    for (const auto& version : versions_)
        doomed.emplace_back(version->buffer, version->allocation);
    renderer->addAfterFrameTask([allocator = &allocator_, doomed = std::move(doomed)] {
        std::lock_guard<std::mutex> lock(allocator->mutex());
        for (const auto& [buffer, allocation] : doomed)
            allocator->handle()->destroyBuffer(buffer, allocation);
    });
}

void VulkanVertexBuffer::deviceGone()
{
    destroyAll();
}

void VulkanVertexBuffer::destroyAll()
{
    // Frees at once, without waiting for frames, so it is only for the time when the device itself
    // is going away.
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    if (allocator_.handle())
        for (const auto& version : versions_)
            allocator_.handle()->destroyBuffer(version->buffer, version->allocation);
    // A Version does not free its Vulkan objects itself, hence the loop before. The empty list is
    // what the other methods test afterwards.
    versions_.clear();
    mapping_ = Mapping::None;
    mappedVersion_ = nullptr;
}

std::unique_ptr<VulkanVertexBuffer::Version> VulkanVertexBuffer::makeVersion()
{
    auto version = std::make_unique<Version>(*this);
    gpu::AllocationCreateInfo info;
    // Dynamic versions need memory the CPU can map; static ones stay in device memory and are
    // reached by copies.
    info.usage = dynamic_ ? gpu::MemoryUsage::CpuToGpu : gpu::MemoryUsage::GpuOnly;
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    if (!allocator_.handle() ||
        allocator_.handle()->createBuffer(createInfo_, info, &version->buffer, &version->allocation) != VK_SUCCESS)
        return nullptr;
    return version;
}

void VulkanVertexBuffer::registerForMoves(Version& version)
{
    // A dynamic version may be mapped whenever the caller likes: it stays put.
    if (dynamic_)
        return;
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    allocator_.handle()->setAllocationUserData(version.allocation, &version.userData);
}

// Returns a version that may be written now and makes it the current one. Say finished is 5, the
// current version was last used by frame 7 and another by frame 5: the current one is busy, the
// other is chosen because 5 <= 5. Once frame 7 has finished, the current version would be returned
// directly.
VulkanVertexBuffer::Version& VulkanVertexBuffer::writableVersion(bool preserve)
{
    VulkanObjectHost* renderer = owner();
    const uint64_t finished = renderer->finishedFrameSerial();
    Version& current = *versions_[current_];
    if (current.lastUse <= finished)
        return current;
    size_t chosen = versions_.size();
    bool made = false;
    // The current version cannot be picked here: it was just found busy against the same finished
    // serial.
    for (size_t i = 0; i < versions_.size(); ++i)
        if (versions_[i]->lastUse <= finished) {
            chosen = i;
            break;
        }
    if (chosen == versions_.size()) {
        std::unique_ptr<Version> version = makeVersion();
        if (!version)
            throw std::runtime_error("no memory for another version of a buffer");
        // The reference to the current version survives this push, since the vector moves only the
        // unique_ptrs.
        versions_.push_back(std::move(version));
        made = true;
    }
    Version& target = *versions_[chosen];
    if (preserve) {
        if (dynamic_) {
            std::lock_guard<std::mutex> lock(allocator_.mutex());
            void* from = nullptr;
            void* to = nullptr;
            check(allocator_.handle()->mapMemory(current.allocation, &from), "vk::Device::mapMemory");
            // The result is checked only after the current allocation is unmapped, so a failure
            // here does not leave that one mapped.
            const VkResult mapped = allocator_.handle()->mapMemory(target.allocation, &to);
            if (mapped == VK_SUCCESS) {
                std::memcpy(to, from, size_);
                allocator_.handle()->unmapMemory(target.allocation);
            }
            allocator_.handle()->unmapMemory(current.allocation);
            check(mapped, "vk::Device::mapMemory");
        } else {
            // Static versions cannot be mapped, so the GPU carries the contents over. Frames in
            // flight may go on reading the source, as the copy only reads it too.
            auto commands = renderer->beginUtilityCommandBuffer();
            if (!commands)
                throw std::runtime_error("no command buffer for a buffer copy");
            VkBufferCopy region{0, 0, size_};
            vkCmdCopyBuffer(commands->commandBuffer, current.buffer, target.buffer, 1, &region);
            recordTransferToDrawBarrier(commands->commandBuffer, target.buffer);
            renderer->submitUtilityCommandBuffer(std::move(commands));
        }
    }
    if (made)
        registerForMoves(target);
    // Switched last: if the carry-over throws, draws keep using the old, complete version.
    current_ = chosen;
    return target;
}

void VulkanVertexBuffer::uploadThroughStaging(Version& target, size_t offset, size_t length, const void* data)
{
    VulkanObjectHost* renderer = owner();
    StagingBuffer staging(allocator_);
    if (!staging.create(length, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, gpu::MemoryUsage::CpuOnly))
        throw std::runtime_error(kNoStagingMemory);
    std::memcpy(staging.data, data, length);
    auto commands = renderer->beginUtilityCommandBuffer();
    if (!commands)
        throw std::runtime_error("no command buffer for an upload");
    // The staging buffer holds just the changed bytes from its start. An upload of 16 bytes at
    // offset 64 copies staging bytes 0-15 to bytes 64-79 of the target.
    VkBufferCopy region{0, offset, length};
    vkCmdCopyBuffer(commands->commandBuffer, staging.buffer.buffer, target.buffer, 1, &region);
    recordTransferToDrawBarrier(commands->commandBuffer, target.buffer);
    renderer->submitUtilityCommandBuffer(std::move(commands));
}

void VulkanVertexBuffer::downloadThroughStaging(void* out)
{
    VulkanObjectHost* renderer = owner();
    StagingBuffer staging(allocator_);
    if (!staging.create(size_, VK_BUFFER_USAGE_TRANSFER_DST_BIT, gpu::MemoryUsage::GpuToCpu))
        throw std::runtime_error(kNoStagingMemory);
    auto commands = renderer->beginUtilityCommandBuffer();
    if (!commands)
        throw std::runtime_error("no command buffer for a read-back");
    VkBufferCopy region{0, 0, size_};
    vkCmdCopyBuffer(commands->commandBuffer, versions_[current_]->buffer, staging.buffer.buffer, 1, &region);
    // Makes the transfer's writes visible to host reads; without it the memcpy could see old
    // bytes.
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = staging.buffer.buffer;
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands->commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                         nullptr, 1, &toHost, 0, nullptr);
    renderer->submitUtilityCommandBuffer(std::move(commands));
    // Reads straight after the submit, so this relies on submitUtilityCommandBuffer() returning
    // only when the copy has finished.
    std::memcpy(out, staging.data, size_);
}

// Returns true on failure and false on success, with *out null on failure. One mapping may be open
// at a time.
bool VulkanVertexBuffer::map(void** out, unsigned flags)
{
    if (!out)
        return true;
    *out = nullptr;
    if (versions_.empty() || !owner() || mapping_ != Mapping::None)
        return true; // the device has gone, or mapped already
    const bool read = flags & MAP_READ;
    const bool write = flags & MAP_WRITE;
    if (!read && !write)
        return true;
    // Old contents are dropped only for a write without a read that also asks for discard.
    // MAP_WRITE alone keeps them, since the caller may change just a few bytes; MAP_READ with
    // MAP_DISCARD keeps them too.
    const bool keep = read || !(flags & MAP_DISCARD);
    try {
        // A read-only mapping uses the current version directly, as reading beside the GPU needs
        // no other version.
        if (dynamic_) {
            // Without synchronisation the caller promises not to touch what
            // frames in flight read.
            Version& version = write && !(flags & MAP_NO_SYNC) ? writableVersion(keep) : *versions_[current_];
            std::lock_guard<std::mutex> lock(allocator_.mutex());
            check(allocator_.handle()->mapMemory(version.allocation, out), "vk::Device::mapMemory");
            mappedVersion_ = &version;
            mapping_ = Mapping::Direct;
        } else {
            // With discard the caller starts from zeros, and bytes it leaves alone are uploaded as
            // zeros.
            hostCopy_.assign(size_, 0);
            if (keep)
                downloadThroughStaging(hostCopy_.data());
            *out = hostCopy_.data();
            mapping_ = Mapping::HostCopy;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Vulkan renderer: buffer not mapped: %s\n", e.what());
        *out = nullptr;
        return true;
    }
    mappedForWrite_ = write;
    return false;
}

void VulkanVertexBuffer::unmap()
{
    // The state is reset before the early return, so the buffer does not stay marked as mapped
    // when the device has gone.
    const Mapping mapping = mapping_;
    mapping_ = Mapping::None;
    if (versions_.empty() || !owner())
        return;
    // A direct mapping has already written into the version's own memory, so only the mapping is
    // undone.
    if (mapping == Mapping::Direct) {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        allocator_.handle()->unmapMemory(mappedVersion_->allocation);
    } else if (mapping == Mapping::HostCopy && mappedForWrite_) {
        try {
            // The host copy replaces all size_ bytes, so nothing needs carrying over. The version
            // is chosen now and not in map(), so frames recorded in between are taken into
            // account. A read-only mapping skips the upload.
            uploadThroughStaging(writableVersion(false), 0, size_, hostCopy_.data());
        } catch (const std::exception& e) {
            LOG_ERROR("Vulkan renderer: buffer contents lost: %s\n", e.what());
        }
    }
    mappedVersion_ = nullptr;
    hostCopy_.clear();
    // clear() alone would keep the capacity; this asks for the memory back, as the copy is as
    // large as the buffer.
    hostCopy_.shrink_to_fit();
}

void VulkanVertexBuffer::copy(size_t offset, size_t length, const void* data)
{
    if (versions_.empty() || !owner())
        return; // the device has gone
    // Offset is tested first so that the subtraction cannot wrap, and offset + length is never
    // formed because it could overflow. For a 100-byte buffer, 20 bytes at offset 90 are refused
    // since only 10 remain.
    if (!data || offset > size_ || length > size_ - offset) {
        LOG_ERROR("Vulkan renderer: buffer copy of %zu bytes at %zu outside its %zu bytes\n", length, offset, size_);
        return;
    }
    // Vulkan does not allow a copy region of size zero, and an empty write should not cause a new
    // version.
    if (length == 0)
        return;
    // A write now could switch versions under the caller's pointer, or be overwritten when unmap()
    // uploads the host copy.
    if (mapping_ != Mapping::None) {
        LOG_ERROR("Vulkan renderer: buffer copy while the buffer is mapped refused\n");
        return;
    }
    // A write over the full size replaces every byte, so the old contents need not be carried into
    // another version; a partial one needs them.
    const bool whole = offset == 0 && length == size_;
    try {
        Version& version = writableVersion(!whole);
        if (dynamic_) {
            std::lock_guard<std::mutex> lock(allocator_.mutex());
            void* mapped = nullptr;
            check(allocator_.handle()->mapMemory(version.allocation, &mapped), "vk::Device::mapMemory");
            std::memcpy(static_cast<uint8_t*>(mapped) + offset, data, length);
            allocator_.handle()->unmapMemory(version.allocation);
        } else {
            uploadThroughStaging(version, offset, length, data);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Vulkan renderer: buffer copy failed: %s\n", e.what());
    }
}

VkBuffer VulkanVertexBuffer::currentBuffer() const
{
    return versions_.empty() ? VK_NULL_HANDLE : versions_[current_]->buffer;
}

VkBuffer VulkanVertexBuffer::useInFrame(uint64_t serial)
{
    if (versions_.empty())
        return VK_NULL_HANDLE;
    Version& version = *versions_[current_];
    // The maximum keeps the stamp from going back: a version marked for frame 9 stays at 9 if
    // serial 8 arrives later. A draw that skips this call leaves its version open to being
    // overwritten while the GPU reads it.
    version.lastUse = std::max(version.lastUse, serial);
    return version.buffer;
}

} // namespace zkvulkan
