#pragma once
// Memory for decoded texture pixels. A decoder writes every byte it hands
// out, so the memory is not zero-filled, and large blocks are recycled
// through a small process-wide pool: a loader thread decoding one image
// after another reuses pages that are already mapped instead of faulting in
// (and having the kernel clear) a fresh block for every image. The pool
// keeps the 4 most recently released blocks of 256 KiB to 64 MiB, at most
// 96 MiB in all. Blocks of
// 2 MiB and more ask for transparent huge pages, which cuts the faults for
// the first use of a block by 512. Any thread may create, move and destroy
// buffers; the pool is guarded by its own mutex.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zk::textureloader {

class PixelBuffer {
public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    PixelBuffer() = default;
    // size bytes, not cleared; throws std::bad_alloc.
    explicit PixelBuffer(std::size_t size);
    // size bytes of value.
    PixelBuffer(std::size_t size, std::uint8_t value);
    // A copy of bytes (tests, small levels).
    explicit PixelBuffer(const std::vector<std::uint8_t>& bytes);
    ~PixelBuffer();

    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }
    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }

    // Keeps the first size bytes (no larger than now); the memory stays.
    void shrink(std::size_t size);
    // Gives the memory back.
    void clear();

    bool operator==(const PixelBuffer& other) const;
    bool operator==(const std::vector<std::uint8_t>& other) const;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Pixel memory handed out and not yet given back, and its high-water mark
// since the last reset (all threads, requested sizes; pooled blocks that
// wait for reuse do not count).
struct PixelMemoryStats {
    std::uint64_t liveBytes = 0;
    std::uint64_t peakBytes = 0;
};
PixelMemoryStats pixelMemoryStats();
void resetPixelMemoryPeak();

} // namespace zk::textureloader
