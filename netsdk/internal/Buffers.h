// The byte queues of one connection: the receive ring that the stream is read
// into, and the send queue of frames waiting for the network.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zksdk {

// Receive ring over external storage of fixed capacity.
class RingBuffer {
public:
    RingBuffer(std::uint8_t* storage, std::uint32_t capacity);

    // Copies as much as fits (wrapping once); bytes beyond the free space are dropped.
    // Returns the count stored.
    int addData(const void* bytes, int count);
    // Copies only into the contiguous free span; *count becomes the count copied.
    void Buffer_Data(const void* bytes, int* count);
    // Takes up to *count contiguous bytes; a read across the end returns short.
    void Get_Data(void* dest, int* count);
    // Drops up to *count bytes; *count becomes the count dropped.
    void SkipData(int* count);
    void Update_State();

    int stored() const { return total_ > 0 ? total_ : 0; }
    std::uint32_t capacity() const { return capacity_; }
    int freeSpace() const { return static_cast<int>(capacity_) - stored(); }
    int contiguousFree() const { return contiguousFree_; }
    int contiguousStored() const { return contiguousStored_; }

private:
    std::uint8_t* write_;
    std::uint8_t* read_;
    std::uint8_t* end_;
    std::uint8_t* start_;
    int contiguousFree_ = 0;
    int contiguousStored_ = 0;
    std::int32_t total_ = 0;
    std::uint32_t capacity_;
};

// Send queue: a circular doubly linked list of 1024-byte chunks.
class WriteBuffer {
public:
    static constexpr int kChunkSize = 1024;

    WriteBuffer() = default;
    ~WriteBuffer();
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;

    void AddData(const void* bytes, int count);
    // Copies up to max bytes from the front without removing them.
    int GetData(int max, void* dest) const;
    // Removes count bytes from the front.
    void ClearData(int count);
    bool ContainsData() const { return head_ != nullptr; }
    int chunkCount() const { return chunks_; }
    // Test view of the first chunk.
    int firstReadOffset() const { return head_ ? head_->readOffset : 0; }
    int firstWriteCount() const { return head_ ? head_->writeCount : 0; }
    std::size_t size() const;

private:
    struct Chunk {
        Chunk* prev;
        Chunk* next;
        std::int32_t readOffset;
        std::int32_t writeCount;
        std::uint8_t data[kChunkSize];
    };
    void appendChunk();
    void unlinkFirst();

    Chunk* head_ = nullptr;
    int chunks_ = 0;
};

} // namespace zksdk
