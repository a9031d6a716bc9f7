#include "world/AddressGate.h"

namespace zk {

AddressGate::Route AddressGate::toOpen(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (opens_.allow(now))
        return Route::Open;
    return linkLocked(address, now);
}

AddressGate::Route AddressGate::toLink(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    return linkLocked(address, now);
}

AddressGate::Route AddressGate::linkLocked(const std::string& address, Clock::time_point now)
{
    if (!lastLink_.empty() && address == lastLink_ && now - lastLinkAt_ < kRepeatQuiet)
        return Route::Drop;
    if (!links_.allow(now))
        return Route::Drop;
    lastLink_ = address;
    lastLinkAt_ = now;
    return Route::Link;
}

} // namespace zk
