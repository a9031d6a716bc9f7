#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The order in which this process used the files of its download cache: the
// cache quota evicts by it. A file's access time alone does not keep that
// order. The file system stamps a use from a clock that moves only every few
// milliseconds, so files used within one tick look alike; some file systems
// keep access times to two seconds or to the day (a cache on a FAT stick);
// a stamp that cannot be written leaves a used file looking unused; and
// under relatime any program that reads a file may move it.
//
// Each use is still written to the file's access time, to the nanosecond:
// that carries the order over to the next start, to other processes sharing
// the cache and to earlier versions, which look at nothing else. Files this
// process has not used are ordered by their access time alone.
//
// Threads: any, under one mutex.
namespace zk {

class CacheUseRecord {
public:
    // A moment of use: nanoseconds of the real-time clock, as access times
    // are kept.
    using Moment = int64_t;

    // Uses kept at most (some 10 MB): past it, the older half is forgotten,
    // and those files go by their access time, the same moment unless the
    // file system kept it coarsely. The default limit's worth of files of
    // 16 KiB on average.
    static constexpr size_t kMaxUses = size_t{1} << 16;

    // The record of this process.
    static CacheUseRecord& process();

    explicit CacheUseRecord(size_t maxUses = kMaxUses) : maxUses_(maxUses) {}
    CacheUseRecord(const CacheUseRecord&) = delete;
    CacheUseRecord& operator=(const CacheUseRecord&) = delete;

    // A file's access time as a moment (saturated, for a time set far off).
    static Moment momentOf(const timespec& accessTime);

    // Records that the cached file `path` is used now and sets its access
    // time to that moment; its modification time, which decides freshness,
    // is left alone. `contentPath`: where the file is while it is not yet at
    // `path` (a finished download before it is moved in); empty for `path`.
    // Every use is later than the one recorded before it, even within one
    // tick of the clock or after the clock was set back.
    Moment use(const std::string& path, const std::string& contentPath = {});

    // The latest moment recorded; a walk of the cache that begins now passes
    // it to lastUses.
    Moment latest() const;

    // For each of `paths` (the files a walk of the cache below `root` found),
    // the last use recorded, if any. Records below `root` made before
    // `walkBegan` of files the walk did not find are forgotten: those files
    // are gone.
    std::vector<std::optional<Moment>> lastUses(const std::string& root, const std::vector<std::string>& paths,
                                                Moment walkBegan);

    // Forgets `path` (deleted).
    void forget(const std::string& path);

private:
    void forgetOlderHalf(); // under mutex_

    const size_t maxUses_;
    mutable std::mutex mutex_;
    Moment latest_ = 0;
    std::unordered_map<std::string, Moment> uses_;
};

} // namespace zk
