#pragma once
// Packs the static vertex data of many meshes into a few large buffers
// (blocks), so that meshes of one format in one block draw one after
// another without rebinding, addressed by base vertex. The graphics side of
// a block (making and deleting its buffer and vertex arrays) goes through a
// BlockBackend, so the packing policy is the same with or without GL.
// Render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "render/opengl/FirstFitAllocator.h"

namespace zkopengl {

// Entries of a block's vertex-array table; formats 0 to 6 use the first seven.
inline constexpr int kBlockVertexArraySlots = 16;

// The default of "gl_buffer_allocator_block_size".
inline constexpr uint64_t kDefaultBlockSize = 33554432;

class BlockBackend {
public:
    virtual ~BlockBackend() = default;
    // A buffer of `capacity` bytes (no data); its name, or 0 when it could
    // not be made. May leave the new buffer bound for vertex data.
    virtual unsigned createBuffer(uint64_t capacity) = 0;
    // Deletes a block's vertex arrays (names of 0 are skipped) and buffer.
    virtual void destroyBuffer(unsigned buffer, const unsigned (&vertexArrays)[kBlockVertexArraySlots]) = 0;
};

class VertexBufferBlock;

// One granted span of a block; held by the mesh's buffer, returned through
// the manager's deallocate.
struct VertexBufferAllocation {
    VertexBufferBlock* block = nullptr; // not owned
    uint64_t offset = 0;
    uint64_t size = 0; // always the requested size
};

using AllocationPtr = std::unique_ptr<VertexBufferAllocation>;

class VertexBufferBlock {
public:
    // Makes the block's buffer through the backend; check valid().
    VertexBufferBlock(BlockBackend& backend, uint64_t capacity);
    ~VertexBufferBlock();
    VertexBufferBlock(const VertexBufferBlock&) = delete;
    VertexBufferBlock& operator=(const VertexBufferBlock&) = delete;

    // False when the buffer could not be made; such a block grants nothing.
    bool valid() const { return buffer_ != 0; }
    // Null when no free span is large enough.
    AllocationPtr allocate(uint64_t size);
    void deallocate(AllocationPtr allocation);

    unsigned buffer() const { return buffer_; }
    uint64_t capacity() const { return allocator_.capacity(); }
    const zkalloc::FirstFitAllocator& allocator() const { return allocator_; }
    // The vertex array built for a format's meshes in this block (0: none yet).
    unsigned vertexArray(int format) const;
    void setVertexArray(int format, unsigned name);

private:
    BlockBackend& backend_;
    zkalloc::FirstFitAllocator allocator_;
    unsigned buffer_ = 0;
    unsigned vertexArrays_[kBlockVertexArraySlots] = {};
};

class VertexBufferManager {
public:
    // Block size 0: nothing is sub-allocated until setBlockSize.
    explicit VertexBufferManager(BlockBackend& backend, uint64_t blockSize = 0);
    VertexBufferManager(const VertexBufferManager&) = delete;
    VertexBufferManager& operator=(const VertexBufferManager&) = delete;

    // The capacity of blocks made from now on; existing blocks keep theirs.
    void setBlockSize(uint64_t size) { blockSize_ = size; }
    uint64_t blockSize() const { return blockSize_; }

    // A span of `size` bytes from the first block with room, or from a new
    // block; null when the block size is 0, when size is not smaller than
    // the block size and no block has room, or when a new block could not
    // be made. A block that could not be made turns sub-allocation off
    // (block size 0): the caller then gives every mesh a buffer of its own.
    AllocationPtr allocate(uint64_t size);
    void deallocate(AllocationPtr allocation);

    size_t blockCount() const { return blocks_.size(); }
    const VertexBufferBlock& block(size_t index) const { return *blocks_[index]; }

private:
    BlockBackend& backend_;
    uint64_t blockSize_;
    std::vector<std::unique_ptr<VertexBufferBlock>> blocks_; // in creation order
};

} // namespace zkopengl
