#pragma once
// Faults in the pages of a large fresh output buffer on a helper thread
// while the decoder fills it from the start: the kernel's clearing of new
// pages (a large share of a big image's decode time) then runs beside the
// decoding instead of in its way. The helper works forwards one step ahead
// of the decoder (it is faster than any decoder, so the decoder finds its
// pages present from its second step on) and stops at the end, at
// destruction, or on a kernel without MADV_POPULATE_WRITE. Pages are only
// made present; the content is the decoder's alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace zk::textureloader {

class PageFaultAhead {
public:
    // Two steps: below this the helper would take at most one step off
    // the decoder, not worth starting a thread for.
    static constexpr std::size_t kMinBytes = 4ull << 20;

    // Made before a decoder's setjmp and started after, so that a longjmp
    // back to it skips no destructor.
    PageFaultAhead() = default;
    ~PageFaultAhead();
    PageFaultAhead(const PageFaultAhead&) = delete;
    PageFaultAhead& operator=(const PageFaultAhead&) = delete;

    // Starts the helper over data; nothing for buffers under kMinBytes.
    // Once only.
    void start(std::uint8_t* data, std::size_t size);
    // The decoder has written the first bytes bytes.
    void reached(std::size_t bytes) { reached_.store(bytes, std::memory_order_relaxed); }

private:
    void run();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::atomic<std::size_t> reached_{0};
    std::atomic<bool> stop_{false};
    std::thread helper_;
};

} // namespace zk::textureloader
