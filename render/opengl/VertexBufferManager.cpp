/*
 * Grants spans of shared vertex buffers: the manager tries its blocks in creation order and makes
 * another when none has room, while each block's allocator picks the offset. A grant carries a raw
 * pointer to its block, which is how a returned span finds its way back, so it must be returned
 * while the manager still exists. Blocks stay until the manager goes, even when nothing in them is
 * in use.
 */
#include "render/opengl/VertexBufferManager.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/Log.h"

namespace zkopengl {

VertexBufferBlock::VertexBufferBlock(BlockBackend& backend, uint64_t capacity)
    : backend_(backend), allocator_(capacity), buffer_(capacity > 0 ? backend.createBuffer(capacity) : 0)
{
}

VertexBufferBlock::~VertexBufferBlock()
{
    if (buffer_)
        backend_.destroyBuffer(buffer_, vertexArrays_);
}

AllocationPtr VertexBufferBlock::allocate(uint64_t size)
{
    if (!valid())
        return nullptr;
    const zkalloc::Span span = allocator_.allocate(size);
    if (span.size == 0)
        return nullptr;
    return std::make_unique<VertexBufferAllocation>(VertexBufferAllocation{this, span.offset, span.size});
}

void VertexBufferBlock::deallocate(AllocationPtr allocation)
{
    // A grant from another block is dropped without touching this allocator, because its offset
    // means nothing here.
    if (allocation && allocation->block == this)
        allocator_.deallocate({allocation->offset, allocation->size});
}

unsigned VertexBufferBlock::vertexArray(int format) const
{
    return format >= 0 && format < kBlockVertexArraySlots ? vertexArrays_[format] : 0;
}

void VertexBufferBlock::setVertexArray(int format, unsigned name)
{
    if (format >= 0 && format < kBlockVertexArraySlots)
        vertexArrays_[format] = name;
}

VertexBufferManager::VertexBufferManager(BlockBackend& backend, uint64_t blockSize)
    : backend_(backend), blockSize_(blockSize)
{
}

AllocationPtr VertexBufferManager::allocate(uint64_t size)
{
    if (blockSize_ == 0 || size == 0)
        return nullptr;
    for (const auto& block : blocks_)
        if (AllocationPtr allocation = block->allocate(size))
            return allocation;
    // Tested after the loop, since older blocks may be larger than the present block size. With a
    // block size of 1000, a request for 1000 makes no block and one for 999 does.
    if (size >= blockSize_)
        return nullptr;
    auto block = std::make_unique<VertexBufferBlock>(backend_, blockSize_);
    if (!block->valid()) {
        // Every later block would fail the same way; without sub-allocation
        // each mesh at least gets (and can fail) a buffer of its own.
        LOG_WARNING("Vertex buffer manager: could not make a block of %" PRIu64
                    " bytes; meshes get buffers of their own from now on\n",
                    blockSize_);
        blockSize_ = 0;
        return nullptr;
    }
    AllocationPtr allocation = block->allocate(size);
    // Moving the pointer leaves the block itself in place, so the block address already stored in
    // the grant stays right.
    blocks_.push_back(std::move(block));
    return allocation;
}

void VertexBufferManager::deallocate(AllocationPtr allocation)
{
    if (allocation && allocation->block)
        allocation->block->deallocate(std::move(allocation));
}

} // namespace zkopengl
