#pragma once
// Vertex and index buffers of the Vulkan renderer. A buffer keeps one or
// more versions of its contents: a write into a version that a frame still
// in flight (or the frame being recorded) reads goes to another version,
// which then becomes the one drawn from, so the GPU never reads bytes the
// CPU is rewriting. Dynamic buffers live in host-visible memory and are
// written through their mapping; static ones live in device memory and are
// written through staging copies (their map() gives a host copy that
// unmap() uploads).
//
// Threads: made on the render thread or a loader thread (capability 43);
// map, unmap, copy, release and the frame bookkeeping on the render thread.
// Moved by the defragmentation (static versions only: dynamic ones may be
// mapped and are left where they are).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/device/Device.h"
#include "render/vulkan/Allocator.h"

namespace zkvulkan {

class VulkanObjectHost;

class VulkanVertexBuffer final : public zkdeviceinterface::Buffer,
                                 public zkdeviceinterface::DeviceObjectOf<VulkanObjectHost> {
public:
    // The "vertex format" of an index buffer (16-bit indices).
    static constexpr int kIndexBuffer = -1;

    // Null, with the reason in the log, for no bytes, an unknown
    // vertex format, memory that cannot be had or an upload that failed.
    static VulkanVertexBuffer* create(VulkanObjectHost& renderer, size_t bytes, int vertexFormat, unsigned usage,
                                      const void* data);
    ~VulkanVertexBuffer() override;
    VulkanVertexBuffer(const VulkanVertexBuffer&) = delete;
    VulkanVertexBuffer& operator=(const VulkanVertexBuffer&) = delete;

    // --- the device interface ------------------------------------------------------
    bool map(void** out, unsigned flags) override;
    void unmap() override;
    // Writes at `offset`; a range outside the buffer is refused with a line
    // in the log.
    void copy(size_t offset, size_t length, const void* data) override;
    void release() override { delete this; }

    // --- the command encoder ----------------------------------------------------------
    // The Vulkan buffer to record for a draw of frame `serial`; the version
    // is then kept from writes until that frame has finished. Null once the
    // device has gone.
    VkBuffer useInFrame(uint64_t serial);
    // The buffer a draw would read now, without marking it.
    VkBuffer currentBuffer() const;

    // The renderer that made it; null once that has gone.
    VulkanObjectHost* renderer() const { return owner(); }
    int vertexFormat() const { return vertexFormat_; }
    bool isIndexBuffer() const { return vertexFormat_ == kIndexBuffer; }
    bool dynamic() const { return dynamic_; }
    size_t size() const { return size_; }
    // Versions made so far (one until a frame in flight meets a write).
    size_t versionCount() const { return versions_.size(); }

private:
    struct Version;

    VulkanVertexBuffer(VulkanObjectHost& renderer, size_t bytes, int vertexFormat, bool dynamic);
    void deviceGone() override;
    void destroyAll();
    // A new version in the buffer's memory kind (allocator lock taken
    // inside); null when no memory can be had.
    std::unique_ptr<Version> makeVersion();
    // The version the next write goes to: the current one unless a frame
    // that has not finished reads it. With `preserve` the contents of the
    // current version are carried over. Throws on Vulkan failures.
    Version& writableVersion(bool preserve);
    // Copies `length` bytes of host data into `target` at `offset` through
    // a staging buffer (device-memory versions).
    void uploadThroughStaging(Version& target, size_t offset, size_t length, const void* data);
    // Reads the current version back into host memory (device-memory versions).
    void downloadThroughStaging(void* out);
    void registerForMoves(Version& version);

    VkDevice device_;
    Allocator& allocator_;
    size_t size_;
    int vertexFormat_;
    bool dynamic_;
    VkBufferCreateInfo createInfo_{};
    std::vector<std::unique_ptr<Version>> versions_;
    size_t current_ = 0;

    // While mapped.
    enum class Mapping { None, Direct, HostCopy };
    Mapping mapping_ = Mapping::None;
    bool mappedForWrite_ = false;
    Version* mappedVersion_ = nullptr;
    std::vector<uint8_t> hostCopy_;
};

} // namespace zkvulkan
