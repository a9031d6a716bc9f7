#include "objectpath/textures/PageFaultAhead.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace zk::textureloader {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14
#endif
// One step of the helper: a huge page.
constexpr std::size_t kStepBytes = 2ull << 20;

} // namespace

void PageFaultAhead::start(std::uint8_t* data, std::size_t size)
{
    if (size < kMinBytes || helper_.joinable())
        return;
    data_ = data;
    size_ = size;
    helper_ = std::thread([this] { run(); });
}

PageFaultAhead::~PageFaultAhead()
{
    stop_ = true;
    if (helper_.joinable())
        helper_.join();
}

void PageFaultAhead::run()
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data_);
    // Whole pages inside the buffer only.
    const std::uintptr_t end = (begin + size_) / page * page;
    std::uintptr_t next = (begin + page - 1) / page * page;
    while (!stop_ && next < end) {
        // One step past the decoder, which faults in its current step
        // itself: the helper never waits on a page the decoder is writing.
        const std::uintptr_t ahead = (begin + reached_.load(std::memory_order_relaxed)) / kStepBytes * kStepBytes +
                                     kStepBytes;
        const std::uintptr_t start = std::max(next, ahead);
        if (start >= end)
            return;
        const std::uintptr_t stop = std::min(end, start / kStepBytes * kStepBytes + kStepBytes);
        if (::madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE) != 0)
            return;
        next = stop;
    }
}

} // namespace zk::textureloader
