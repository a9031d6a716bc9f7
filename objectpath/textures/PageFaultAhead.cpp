#include "objectpath/textures/PageFaultAhead.h"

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
    const std::uintptr_t first = (begin + page - 1) / page * page;
    std::uintptr_t end = (begin + size_) / page * page;
    while (!stop_ && end > first) {
        const std::uintptr_t start = end - first > kStepBytes ? end - kStepBytes : first;
        // Met the decoder: the rest is its own.
        if (start < begin + reached_.load(std::memory_order_relaxed) + kStepBytes)
            return;
        if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0)
            return;
        end = start;
    }
}

} // namespace zk::textureloader
