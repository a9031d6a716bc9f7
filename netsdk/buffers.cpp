/*
 * Holds bytes in two kinds of queue: a ring over fixed storage and a growing list of chunks. The
 * ring moves one contiguous piece at a time and recomputes its contiguous counts after each move,
 * so wrapped data takes two steps. In the chunk list, GetData() copies without consuming and
 * ClearData() drops bytes afterwards, so a caller can remove just the part it managed to use.
 */
#include "netsdk/internal/Buffers.h"

#include <algorithm>
#include <cstring>

namespace zksdk {

// ---- RingBuffer ----

RingBuffer::RingBuffer(std::uint8_t* storage, std::uint32_t capacity)
    : write_(storage), read_(storage), end_(storage + capacity), start_(storage), capacity_(capacity)
{
    Update_State();
}

void RingBuffer::Update_State()
{
    // Equal pointers mean either empty or full, and only total_ tells which. It must therefore be
    // updated before this runs.
    if (read_ == write_) {
        if (total_ <= 0) {
            contiguousFree_ = static_cast<int>(end_ - read_);
            contiguousStored_ = 0;
        } else {
            contiguousFree_ = 0;
            contiguousStored_ = static_cast<int>(end_ - read_);
        }
    } else if (write_ < read_) {
        contiguousFree_ = static_cast<int>(read_ - write_);
        contiguousStored_ = static_cast<int>(end_ - read_);
    } else {
        contiguousFree_ = static_cast<int>(end_ - write_);
        contiguousStored_ = static_cast<int>(write_ - read_);
    }
}

void RingBuffer::Buffer_Data(const void* bytes, int* count)
{
    const int n = std::clamp(*count, 0, contiguousFree_);
    if (n > 0) {
        std::memcpy(write_, bytes, static_cast<std::size_t>(n));
        write_ += n;
        // Wrapping at once keeps write_ from resting on end_, which the comparisons in
        // Update_State() rely on.
        if (write_ == end_)
            write_ = start_;
        total_ += n;
    }
    *count = n;
    Update_State();
}

int RingBuffer::addData(const void* bytes, int count)
{
    // With capacity 8, an empty ring and both pointers at 6, adding 5 bytes stores 2 up to the end
    // and then 3 at the start. When the ring is full the result is less than count.
    int first = count;
    Buffer_Data(bytes, &first);
    int stored = first;
    if (first < count) {
        int second = count - first;
        Buffer_Data(static_cast<const std::uint8_t*>(bytes) + first, &second);
        stored += second;
    }
    return stored;
}

void RingBuffer::Get_Data(void* dest, int* count)
{
    // Delivers no more than the piece up to the end of storage; wrapped bytes need a second call.
    const int n = std::clamp(*count, 0, contiguousStored_);
    if (n > 0) {
        std::memcpy(dest, read_, static_cast<std::size_t>(n));
        read_ += n;
        if (read_ == end_)
            read_ = start_;
        total_ -= n;
    }
    *count = n;
    Update_State();
}

void RingBuffer::SkipData(int* count)
{
    int dropped = 0;
    // Stored data wraps at most once, so two steps reach all of it.
    for (int step = 0; step < 2 && dropped < *count; ++step) {
        const int n = std::min(*count - dropped, contiguousStored_);
        if (n <= 0)
            break;
        read_ += n;
        if (read_ == end_)
            read_ = start_;
        total_ -= n;
        dropped += n;
        Update_State();
    }
    *count = dropped;
}

// ---- WriteBuffer ----

WriteBuffer::~WriteBuffer()
{
    while (head_)
        unlinkFirst();
}

void WriteBuffer::appendChunk()
{
    Chunk* chunk = new Chunk{nullptr, nullptr, 0, 0, {}};
    // The list is circular: head_->prev is the last chunk, and a lone chunk points to itself both
    // ways.
    if (!head_) {
        chunk->prev = chunk;
        chunk->next = chunk;
        head_ = chunk;
    } else {
        Chunk* last = head_->prev;
        chunk->prev = last;
        chunk->next = head_;
        last->next = chunk;
        head_->prev = chunk;
    }
    ++chunks_;
}

void WriteBuffer::unlinkFirst()
{
    Chunk* first = head_;
    if (first->next == first) {
        head_ = nullptr;
    } else {
        first->prev->next = first->next;
        first->next->prev = first->prev;
        head_ = first->next;
    }
    delete first;
    --chunks_;
}

void WriteBuffer::AddData(const void* bytes, int count)
{
    if (count <= 0)
        return;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        // Only a full last chunk leads to a new one, so small writes share chunks.
        if (!head_ || head_->prev->writeCount == kChunkSize)
            appendChunk();
        Chunk* last = head_->prev;
        const int n = std::min(count, kChunkSize - last->writeCount);
        std::memcpy(last->data + last->writeCount, p, static_cast<std::size_t>(n));
        last->writeCount += n;
        p += n;
        count -= n;
    }
}

int WriteBuffer::GetData(int max, void* dest) const
{
    if (!head_ || max <= 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(dest);
    int copied = 0;
    const Chunk* chunk = head_;
    do {
        const int n = std::min(max - copied, chunk->writeCount - chunk->readOffset);
        std::memcpy(out + copied, chunk->data + chunk->readOffset, static_cast<std::size_t>(n));
        copied += n;
        chunk = chunk->next;
    } while (copied < max && chunk != head_);
    return copied;
}

void WriteBuffer::ClearData(int count)
{
    while (head_ && count > 0) {
        const int unread = head_->writeCount - head_->readOffset;
        // A fully read chunk is freed even when partly filled. With 10 unread bytes, ClearData(4)
        // moves readOffset on by 4 and leaves 6; a count beyond the stored total just empties the
        // list.
        if (count >= unread) {
            count -= unread;
            unlinkFirst();
        } else {
            head_->readOffset += count;
            count = 0;
        }
    }
}

std::size_t WriteBuffer::size() const
{
    std::size_t total = 0;
    if (!head_)
        return 0;
    const Chunk* chunk = head_;
    do {
        total += static_cast<std::size_t>(chunk->writeCount - chunk->readOffset);
        chunk = chunk->next;
    } while (chunk != head_);
    return total;
}

} // namespace zksdk
