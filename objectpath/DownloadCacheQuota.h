#pragma once

#include "objectpath/CacheUseRecord.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Keeps the object path's files in the disk cache under a size limit: when
// downloads push the total over it, the least recently used files are
// deleted first. A file is used when it is stored or handed out; the order
// is the one this process recorded (CacheUseRecord), and for files it has not
// used, their access time. Files that an outcome on its way to a handler
// holds (pins) are kept.
//
// Only the folders the object path fills are looked at: "web" and the
// folders of http(s) object paths; other folders under the root (other
// caches of the program) are never touched. Symbolic links are neither
// followed nor deleted.
//
// Threads: any, under one mutex. An eviction runs on the thread that stored
// the file that made it necessary (a download worker), one at a time, before
// that download's outcome is handed on.
namespace zk {

class DownloadCacheQuota : public std::enable_shared_from_this<DownloadCacheQuota> {
public:
    // Keeps one file from eviction while it lives. Move-only; empty by default.
    class Pin {
    public:
        Pin() = default;
        ~Pin();
        Pin(Pin&& other) noexcept;
        Pin& operator=(Pin&& other) noexcept;
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

    private:
        friend class DownloadCacheQuota;
        Pin(std::shared_ptr<DownloadCacheQuota> quota, std::string path);
        void release();

        std::shared_ptr<DownloadCacheQuota> quota_;
        std::string path_;
    };

    static constexpr uint64_t kDefaultLimitBytes = uint64_t{1} << 30;
    // An eviction goes below the limit by this share of it, so that the next
    // one is not due at the very next download.
    static constexpr uint64_t kHeadroomDivisor = 10;
    // A temporary download file untouched for this long belongs to a
    // transfer that died with its process.
    static constexpr int64_t kStaleTemporarySeconds = 3600;

    // The quota of the cache under `root` (ending in "/") that every object
    // path of this process shares; `limitBytes` replaces the earlier limit.
    static std::shared_ptr<DownloadCacheQuota> forRoot(const std::string& root, uint64_t limitBytes);

    // limitBytes 0: no limit.
    DownloadCacheQuota(std::string root, uint64_t limitBytes);
    DownloadCacheQuota(const DownloadCacheQuota&) = delete;
    DownloadCacheQuota& operator=(const DownloadCacheQuota&) = delete;

    const std::string& root() const { return root_; }
    uint64_t limit() const;
    void setLimit(uint64_t limitBytes);

    Pin pin(const std::string& path);
    bool isPinned(const std::string& path) const;

    // A download stored `bytes` at `path`, replacing a copy of `replacedBytes`;
    // evicts when that takes the total over the limit. The file itself is
    // kept: the returned pin holds it until its outcome holds it in turn.
    Pin stored(const std::string& path, uint64_t bytes, uint64_t replacedBytes);

    // Measures the cache, removes stale temporary files and, when the total is
    // over the limit, deletes the least recently used unpinned files until it
    // is under the limit less the headroom. Returns the bytes left.
    uint64_t evict();

private:
    struct CachedFile {
        std::string path;
        uint64_t bytes = 0;
        CacheUseRecord::Moment used = 0;
    };

    std::vector<CachedFile> scan() const;
    void scanFolder(const std::string& folder, int depth, std::vector<CachedFile>& files) const;
    bool isBelowRoot(const std::string& path) const;
    void unpin(const std::string& path);

    const std::string root_;
    mutable std::mutex mutex_;
    uint64_t limit_;
    std::optional<uint64_t> usage_; // an estimate between scans; unknown before the first
    bool evicting_ = false;
    std::unordered_map<std::string, int> pins_;
};

} // namespace zk
