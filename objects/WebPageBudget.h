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
// A frame's update costs what changed, not the number of waiting pages:
// the nearest waiting page is found again (one pass over them) only when a
// page may open — a live page closed, a page was asked for, the viewer
// walked kRescanDistance — and while none can open (the count is full, or
// no waiting page fits in the pixels left) nothing is searched.
//
// Threads: request() from any thread (action commands also run on loader
// threads); update() on the frame thread, which opens the pages outside
// the lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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
    // While the nearest waiting page does not fit, the viewer walks this
    // far before the nearest is looked for again.
    static constexpr double kRescanDistance = 10.0;
    // Waiting pages checked a frame for having closed before they opened.
    static constexpr std::size_t kSweepPerFrame = 64;

    // Starts the page; called once, on the frame thread.
    using Opener = std::function<void()>;

    explicit WebPageBudget(Limits limits = kDefaultLimits) : limits_(limits) {}

    // A page that wants to open: `page` expires when the page closes (its
    // surface dropped it), which gives its share back.
    void request(std::weak_ptr<const void> page, std::uint64_t pixels, const glm::dvec3& position, std::string url,
                 Opener open);
    // Frame thread: forgets the closed pages, then opens the waiting ones
    // nearest `viewer` first while they fit; the first that does not fit
    // and those behind it wait. Returns how many opened.
    std::size_t update(const glm::dvec3& viewer);

    std::size_t livePages() const;
    std::uint64_t livePixels() const;
    // The waiting pages whose surface still holds them (one pass).
    std::size_t waitingPages() const;
    const Limits& limits() const { return limits_; }

private:
    struct Page {
        std::weak_ptr<const void> page;
        std::uint64_t pixels = 0;
        glm::dvec3 position{0.0};
        std::string url;
        Opener open;
        bool gone = false; // opened or closed: a hole until the holes are closed
        bool said = false; // its wait (or its opening) has been dealt with
    };
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    bool closedLocked(std::size_t index);
    void removeLocked(std::size_t index);
    // Takes the new requests in, noting whether one is nearer than the
    // nearest known; says once that each waits (after the frame's openings).
    void admitLocked(const glm::dvec3& viewer);
    void sweepLocked();
    // One pass: drops the holes, finds the nearest waiting page (the first
    // asked of equally near ones) and the smallest.
    void rescanLocked(const glm::dvec3& viewer);
    void sayWaitingLocked();

    const Limits limits_;
    mutable ZKMutex mutex_;
    std::vector<Page> live_;
    std::vector<Page> incoming_;
    std::vector<Page> waiting_; // in the order asked, with holes
    std::size_t holes_ = 0;
    std::size_t sweepAt_ = 0;
    std::size_t nearest_ = kNone; // index in waiting_, kNone: to be looked for
    glm::dvec3 scanViewer_{0.0};
    std::uint64_t smallestWaiting_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t livePixels_ = 0;
};

} // namespace zkobjects
