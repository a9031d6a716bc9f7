/*
 * Keeps the moment of last use for each path and writes the same moment to the file's access time.
 * Strictly rising moments come from use() through latest_; a cache walk takes latest() before it
 * begins and hands it to lastUses(), which answers for the files found and drops older records of
 * missing ones. Both the map and latest_ are guarded by mutex_, and forgetOlderHalf() trims the
 * map when it outgrows maxUses_.
 */
#include "objectpath/CacheUseRecord.h"

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unordered_set>

namespace zk {
namespace {

constexpr CacheUseRecord::Moment kNanosecondsPerSecond = 1000000000;

timespec toTimespec(CacheUseRecord::Moment moment)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(moment / kNanosecondsPerSecond);
    time.tv_nsec = static_cast<long>(moment % kNanosecondsPerSecond);
    // Division rounds toward zero, but tv_nsec must not be negative: moment -1 gives 0 s and -1
    // ns, corrected to -1 s and 999999999 ns.
    if (time.tv_nsec < 0) {
        time.tv_nsec += kNanosecondsPerSecond;
        --time.tv_sec;
    }
    return time;
}

} // namespace

CacheUseRecord& CacheUseRecord::process()
{
    static CacheUseRecord record;
    return record;
}

CacheUseRecord::Moment CacheUseRecord::momentOf(const timespec& accessTime)
{
    constexpr Moment kLast = std::numeric_limits<Moment>::max();
    constexpr Moment kFirst = std::numeric_limits<Moment>::min();
    // Saturates from the boundary second on, since 9223372036 s plus a large fraction would
    // already overflow 64 bits.
    if (accessTime.tv_sec >= kLast / kNanosecondsPerSecond)
        return kLast;
    if (accessTime.tv_sec <= kFirst / kNanosecondsPerSecond)
        return kFirst;
    return static_cast<Moment>(accessTime.tv_sec) * kNanosecondsPerSecond + accessTime.tv_nsec;
}

CacheUseRecord::Moment CacheUseRecord::use(const std::string& path, const std::string& contentPath)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Moment moment = 0;
    {
        std::lock_guard lock(mutex_);
        // With latest_ at 100 and the clock at 90, the moment is 101.
        moment = std::max(momentOf(now), latest_ + 1);
        latest_ = moment;
        uses_[path] = moment;
        if (uses_.size() > maxUses_)
            forgetOlderHalf();
    }
    // Written outside the mutex: each file gets its own moment whatever the
    // order in which two threads' stamps reach the disk.
    const timespec times[2] = {toTimespec(moment), {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, (contentPath.empty() ? path : contentPath).c_str(), times, 0);
    return moment;
}

CacheUseRecord::Moment CacheUseRecord::latest() const
{
    std::lock_guard lock(mutex_);
    return latest_;
}

std::vector<std::optional<CacheUseRecord::Moment>>
CacheUseRecord::lastUses(const std::string& root, const std::vector<std::string>& paths, Moment walkBegan)
{
    std::vector<std::optional<Moment>> moments;
    moments.reserve(paths.size());
    const std::unordered_set<std::string> found(paths.begin(), paths.end());
    std::lock_guard lock(mutex_);
    for (const auto& path : paths) {
        auto it = uses_.find(path);
        moments.push_back(it != uses_.end() ? std::optional<Moment>(it->second) : std::nullopt);
    }
    // A use recorded after the walk began may be of a file it did not see yet.
    std::erase_if(uses_, [&](const auto& use) {
        // Equality counts as before the walk, because latest() returns the moment of a use already
        // recorded.
        return use.second <= walkBegan && use.first.compare(0, root.size(), root) == 0 && !found.count(use.first);
    });
    return moments;
}

void CacheUseRecord::forgetOlderHalf()
{
    std::vector<Moment> moments;
    moments.reserve(uses_.size());
    for (const auto& use : uses_)
        moments.push_back(use.second);
    auto middle = moments.begin() + static_cast<std::ptrdiff_t>(moments.size() / 2);
    std::nth_element(moments.begin(), middle, moments.end());
    // Moments in the map are distinct, so of 65537 uses 32769 go and the 32768 newest stay.
    const Moment newestForgotten = *middle;
    std::erase_if(uses_, [&](const auto& use) { return use.second <= newestForgotten; });
}

void CacheUseRecord::forget(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // latest_ is left as it is, so later uses still get later moments.
    uses_.erase(path);
}

} // namespace zk
