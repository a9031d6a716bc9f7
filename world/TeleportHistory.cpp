#include "world/TeleportHistory.h"

namespace zk {

namespace {

// Moves one step from one list to the other: current goes onto `to`, the
// newest entry of `from` comes back.
TeleportLocation step(std::deque<TeleportLocation>& from, std::deque<TeleportLocation>& to,
                      const TeleportLocation& current)
{
    if (from.empty())
        return current;
    to.push_front(current);
    TeleportLocation target = std::move(from.front());
    from.pop_front();
    return target;
}

} // namespace

void TeleportHistory::add(const TeleportLocation& location)
{
    forward_.clear();
    back_.push_front(location);
    // Steps move places between the lists, never add one: the bound holds
    // for both together.
    if (back_.size() > kMaxPlaces)
        back_.pop_back();
}

TeleportLocation TeleportHistory::back(const TeleportLocation& current)
{
    return step(back_, forward_, current);
}

TeleportLocation TeleportHistory::forward(const TeleportLocation& current)
{
    return step(forward_, back_, current);
}

} // namespace zk
