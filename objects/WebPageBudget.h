#pragma once
// A world's budget of live web pages. World content may put a page on any
// surface with no click ("create web"), a page may be 2048 x 2048, and a
// group of objects can hold thousands: each live page costs a page process
// of the web engine (a few hundred MiB) and its pixels twice (the page's
// copy and the device texture). So a page opens only while the world's
// live pages stay within a count and a number of pixels; one beyond that
// waits, its surface showing no page, and opens when a live page closes,
// the waiting pages nearest the viewer first. A page refused is said once
// in the log.
//
// Threads: request() from any thread (action commands also run on loader
// threads); update() on the frame thread, which opens the pages outside
// the lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/Mutex.h"

namespace zkobjects {

class WebPageBudget {
public:
    struct Limits {
        std::size_t pages;
        std::uint64_t pixels;
    };
    // Four pages, or three of the largest size, at once.
    static constexpr Limits kDefaultLimits{4, 3ull * 2048 * 2048};

    // Starts the page; called once, on the frame thread.
    using Opener = std::function<void()>;

    explicit WebPageBudget(Limits limits = kDefaultLimits) : limits_(limits) {}

    // A page that wants to open: `page` expires when the page closes (its
    // surface dropped it), which gives its share back.
    void request(std::weak_ptr<const void> page, std::uint64_t pixels, const glm::dvec3& position,
                 std::string url, Opener open);
    // Frame thread: forgets the closed pages, then opens the waiting ones
    // nearest `viewer` first while they fit; the first that does not fit
    // and those behind it wait. Returns how many opened.
    std::size_t update(const glm::dvec3& viewer);

    std::size_t livePages() const;
    std::uint64_t livePixels() const;
    std::size_t waitingPages() const;
    const Limits& limits() const { return limits_; }

private:
    struct Page {
        std::weak_ptr<const void> page;
        std::uint64_t pixels = 0;
        glm::dvec3 position{0.0};
        std::string url;
        Opener open;
        bool refusalSaid = false;
    };

    const Limits limits_;
    mutable ZKMutex mutex_;
    std::vector<Page> live_;
    std::vector<Page> waiting_;
    std::uint64_t livePixels_ = 0;
};

} // namespace zkobjects
