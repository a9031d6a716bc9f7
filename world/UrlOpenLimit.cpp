/*
 * A token bucket, refilled by elapsed time at each call.
 */
#include "world/UrlOpenLimit.h"

#include <algorithm>

namespace zk {

bool UrlOpenLimit::allow(Clock::time_point now, int count)
{
    if (started_ && now > last_) {
        const double regained = std::chrono::duration<double>(now - last_) / interval_;
        available_ = std::min<double>(burst_, available_ + regained);
    }
    // An earlier `now` leaves last_ alone, so no stretch of time is credited twice.
    if (!started_ || now > last_)
        last_ = now;
    started_ = true;
    if (count < 1 || available_ < count)
        return false;
    available_ -= count;
    return true;
}

} // namespace zk
