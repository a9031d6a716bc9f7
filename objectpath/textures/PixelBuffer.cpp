#include "objectpath/textures/PixelBuffer.h"

#include "foundation/Mutex.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUELORA_PIXELS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELORA_PIXELS_ASAN 1
#endif
#endif
#if defined(QUELORA_PIXELS_ASAN)
#include <sanitizer/asan_interface.h>
#define QUELORA_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define QUELORA_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define QUELORA_POISON(address, size) ((void)(address), (void)(size))
#define QUELORA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace zk::textureloader {

namespace {

// Below this, the ordinary heap already reuses its memory.
constexpr std::size_t kPooledMinBytes = 256 * 1024;
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
// About one block per loader thread, and no more memory kept idle than a
// few large textures need; the most recently released blocks stay.
constexpr std::size_t kMaxPooledBlocks = 4;
constexpr std::size_t kMaxPooledBytes = 96ull * 1024 * 1024;
// Up to a 4096 x 4096 RGBA image, whose fresh pages would cost as much as
// decoding it; larger blocks (rare, huge textures) go back to the system
// at once.
constexpr std::size_t kMaxPooledBlockBytes = 64ull * 1024 * 1024;
// A pooled block more than this many times the request is left for a
// larger image.
constexpr std::size_t kMaxWasteFactor = 4;

std::atomic<std::uint64_t> g_liveBytes{0};
// Set once the pool is destroyed at exit: later releases free directly.
std::atomic<bool> g_poolGone{false};
std::atomic<std::uint64_t> g_peakBytes{0};

void countIn(std::size_t bytes)
{
    const std::uint64_t live = g_liveBytes.fetch_add(bytes) + bytes;
    std::uint64_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
}

void countOut(std::size_t bytes)
{
    g_liveBytes.fetch_sub(bytes);
}

std::size_t blockCapacity(std::size_t size)
{
    if (size < kPooledMinBytes)
        return size;
    return (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

std::uint8_t* allocateBlock(std::size_t capacity)
{
    if (capacity < kPooledMinBytes) {
        void* memory = std::malloc(capacity);
        if (!memory)
            throw std::bad_alloc();
        return static_cast<std::uint8_t*>(memory);
    }
    void* memory = std::aligned_alloc(kHugePageBytes, capacity);
    if (!memory)
        throw std::bad_alloc();
    // A hint only: without huge pages the block still works.
    ::madvise(memory, capacity, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(memory);
}

class BlockPool {
public:
    static BlockPool& instance()
    {
        static BlockPool pool;
        return pool;
    }

    ~BlockPool()
    {
        g_poolGone = true;
        for (const Block& block : blocks_) {
            QUELORA_UNPOISON(block.data, block.capacity);
            std::free(block.data);
        }
    }

    // A block of at least size bytes and its capacity.
    std::uint8_t* take(std::size_t size, std::size_t* capacity)
    {
        if (size >= kPooledMinBytes) {
            ZKMutex::Lock lock(mutex_);
            auto best = blocks_.end();
            for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
                if (it->capacity >= size && it->capacity / kMaxWasteFactor <= size &&
                    (best == blocks_.end() || it->capacity < best->capacity))
                    best = it;
            if (best != blocks_.end()) {
                Block block = *best;
                blocks_.erase(best);
                pooledBytes_ -= block.capacity;
                QUELORA_UNPOISON(block.data, block.capacity);
                *capacity = block.capacity;
                return block.data;
            }
        }
        *capacity = blockCapacity(size);
        return allocateBlock(*capacity);
    }

    void give(std::uint8_t* data, std::size_t capacity)
    {
        if (capacity < kPooledMinBytes || capacity > kMaxPooledBlockBytes) {
            std::free(data);
            return;
        }
        std::vector<Block> evicted;
        {
            ZKMutex::Lock lock(mutex_);
            // Poisoned while pooled, so that a use after release is still
            // caught under AddressSanitizer.
            QUELORA_POISON(data, capacity);
            blocks_.push_back({data, capacity});
            pooledBytes_ += capacity;
            while (blocks_.size() > kMaxPooledBlocks || pooledBytes_ > kMaxPooledBytes) {
                evicted.push_back(blocks_.front());
                pooledBytes_ -= blocks_.front().capacity;
                blocks_.erase(blocks_.begin());
            }
        }
        for (const Block& block : evicted) {
            QUELORA_UNPOISON(block.data, block.capacity);
            std::free(block.data);
        }
    }

private:
    struct Block {
        std::uint8_t* data;
        std::size_t capacity;
    };
    ZKMutex mutex_;
    std::vector<Block> blocks_;
    std::size_t pooledBytes_ = 0;
};

} // namespace

PixelBuffer::PixelBuffer(std::size_t size)
{
    if (size == 0)
        return;
    data_ = BlockPool::instance().take(size, &capacity_);
    size_ = size;
    // The bytes past the size are nobody's to read.
    QUELORA_POISON(data_ + size_, capacity_ - size_);
    countIn(size_);
}

PixelBuffer::PixelBuffer(std::size_t size, std::uint8_t value) : PixelBuffer(size)
{
    if (size_)
        std::memset(data_, value, size_);
}

PixelBuffer::PixelBuffer(const std::vector<std::uint8_t>& bytes) : PixelBuffer(bytes.size())
{
    if (size_)
        std::memcpy(data_, bytes.data(), size_);
}

PixelBuffer::~PixelBuffer()
{
    clear();
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_)
{
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept
{
    if (this != &other) {
        clear();
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    return *this;
}

void PixelBuffer::shrink(std::size_t size)
{
    if (size >= size_)
        return;
    QUELORA_POISON(data_ + size, size_ - size);
    countOut(size_ - size);
    size_ = size;
}

void PixelBuffer::clear()
{
    if (!data_)
        return;
    countOut(size_);
    QUELORA_UNPOISON(data_, capacity_);
    if (g_poolGone)
        std::free(data_);
    else
        BlockPool::instance().give(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool PixelBuffer::operator==(const PixelBuffer& other) const
{
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

bool PixelBuffer::operator==(const std::vector<std::uint8_t>& other) const
{
    return size_ == other.size() && (size_ == 0 || std::memcmp(data_, other.data(), size_) == 0);
}

PixelMemoryStats pixelMemoryStats()
{
    return {g_liveBytes.load(), g_peakBytes.load()};
}

void resetPixelMemoryPeak()
{
    g_peakBytes.store(g_liveBytes.load());
}

} // namespace zk::textureloader
