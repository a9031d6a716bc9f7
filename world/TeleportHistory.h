#pragma once
// The back/forward list of places behind the teleport-back and
// teleport-forward menu items, like a browser's history. The universe
// session owns the one history and keeps it across world entries.
//
// Threads: the main thread only; no lock.

#include <cstddef>
#include <deque>

#include "foundation/TeleportLocation.h"

namespace zk {

class TeleportHistory {
public:
    // The places kept: every entry and teleport of a session adds one (an
    // object that teleports whoever bumps into it, again and again), so the
    // oldest go beyond this many.
    static constexpr std::size_t kMaxPlaces = 1000;

    // Forgets every forward entry and makes location the newest back entry
    // (the oldest back entry goes when kMaxPlaces are kept).
    void add(const TeleportLocation& location);
    // The place to go back to; current becomes the newest forward entry.
    // With nothing to go back to, current itself and no change.
    TeleportLocation back(const TeleportLocation& current);
    // The mirror of back.
    TeleportLocation forward(const TeleportLocation& current);

    bool canGoBack() const { return !back_.empty(); }
    bool canGoForward() const { return !forward_.empty(); }

private:
    // The front of each list is its newest entry.
    std::deque<TeleportLocation> back_;
    std::deque<TeleportLocation> forward_;
};

} // namespace zk
