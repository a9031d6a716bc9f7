/*
 * Keeps a byte total for one cache root and deletes the least recently used files once that total
 * passes the limit. A store pins its path, adjusts the total, and runs an eviction when the total
 * is unknown or too high; the eviction walks the owned folders, sorts what it finds by last use
 * and deletes from the oldest on. One mutex guards the limit, the total and the pin counts, but it
 * is not held during the walk. Pins share ownership of the quota, so a quota must belong to a
 * shared_ptr before anything is pinned.
 */
#include "objectpath/DownloadCacheQuota.h"

#include "objectpath/CacheNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zk {
namespace {

constexpr const char* kWebFolder = "web";
constexpr const char* kObjectPathPrefixes[] = {"http---", "https---"};
// root / object path folder / kind folder / file
constexpr int kMaxDepth = 3;

// The folders of the root that hold object-path downloads.
bool isOwnedFolder(const char* name)
{
    if (std::strcmp(name, kWebFolder) == 0)
        return true;
    // Matched at the start and without regard to case, so "HTTP---host" is owned and "http-host"
    // is not; "web" must match exactly.
    for (const char* prefix : kObjectPathPrefixes)
        if (strncasecmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

bool isTemporary(const std::string& name)
{
    return name.find(cachenames::kPartialMarker) != std::string::npos;
}

} // namespace

// --- Pin ---------------------------------------------------------------------

DownloadCacheQuota::Pin::Pin(std::shared_ptr<DownloadCacheQuota> quota, std::string path)
    : quota_(std::move(quota)), path_(std::move(path))
{
}

DownloadCacheQuota::Pin::~Pin()
{
    release();
}

DownloadCacheQuota::Pin::Pin(Pin&& other) noexcept : quota_(std::move(other.quota_)), path_(std::move(other.path_))
{
    other.quota_.reset();
}

DownloadCacheQuota::Pin& DownloadCacheQuota::Pin::operator=(Pin&& other) noexcept
{
    if (this != &other) {
        // The old hold is given up first; overwriting it would leave its count raised and its file
        // pinned for good.
        release();
        quota_ = std::move(other.quota_);
        path_ = std::move(other.path_);
        other.quota_.reset();
    }
    return *this;
}

// Takes the quota's mutex through unpin, so a thread that holds that mutex must not release a
// filled pin. Clearing quota_ makes a second release do nothing.
void DownloadCacheQuota::Pin::release()
{
    if (quota_)
        quota_->unpin(path_);
    quota_.reset();
}

// --- DownloadCacheQuota ------------------------------------------------------

std::shared_ptr<DownloadCacheQuota> DownloadCacheQuota::forRoot(const std::string& root, uint64_t limitBytes)
{
    static std::mutex registryMutex;
    // Weak entries let a quota die with its last owner or pin; a later call for that root then
    // starts with an unknown total.
    static std::map<std::string, std::weak_ptr<DownloadCacheQuota>> registry;
    std::lock_guard lock(registryMutex);
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    // A new root gets an empty entry here, whose lock() is null just like that of an expired one.
    std::shared_ptr<DownloadCacheQuota> quota = registry[root].lock();
    if (quota) {
        quota->setLimit(limitBytes);
    } else {
        quota = std::make_shared<DownloadCacheQuota>(root, limitBytes);
        registry[root] = quota;
    }
    return quota;
}

DownloadCacheQuota::DownloadCacheQuota(std::string root, uint64_t limitBytes)
    : root_(std::move(root)), limit_(limitBytes)
{
}

uint64_t DownloadCacheQuota::limit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

void DownloadCacheQuota::setLimit(uint64_t limitBytes)
{
    std::lock_guard lock(mutex_);
    // Deletes nothing by itself: a lower limit takes effect at the next store or eviction.
    limit_ = limitBytes;
}

DownloadCacheQuota::Pin DownloadCacheQuota::pin(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // Counted per path, so a file pinned twice stays until both pins are gone. Paths are compared
    // as text and must be spelled as the scan builds them.
    ++pins_[path];
    return Pin(shared_from_this(), path);
}

bool DownloadCacheQuota::isPinned(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return pins_.count(path) != 0;
}

void DownloadCacheQuota::unpin(const std::string& path)
{
    std::lock_guard lock(mutex_);
    auto it = pins_.find(path);
    if (it != pins_.end() && --it->second <= 0)
        pins_.erase(it);
}

bool DownloadCacheQuota::isBelowRoot(const std::string& path) const
{
    // Relies on root_ ending in "/": with "/cache" as root, "/cache2/a" would pass too.
    return !root_.empty() && path.size() > root_.size() && path.compare(0, root_.size(), root_) == 0;
}

DownloadCacheQuota::Pin DownloadCacheQuota::stored(const std::string& path, uint64_t bytes, uint64_t replacedBytes)
{
    if (!isBelowRoot(path))
        return {};
    Pin kept = pin(path);
    bool over = false;
    {
        std::lock_guard lock(mutex_);
        if (limit_ == 0)
            return kept;
        // The min keeps the unsigned total from wrapping: 100 held, 30 stored and 50 replaced
        // gives 80, while 500 replaced gives 0.
        if (usage_)
            *usage_ = *usage_ + bytes - std::min(replacedBytes, *usage_ + bytes);
        over = !usage_ || *usage_ > limit_;
    }
    // Called after the lock's scope has ended, because evict locks the same non-recursive mutex.
    if (over)
        evict();
    return kept;
}

uint64_t DownloadCacheQuota::evict()
{
    {
        std::lock_guard lock(mutex_);
        // A second caller does not wait for the running eviction; it gets the current estimate, or
        // 0 before the first measurement.
        if (evicting_)
            return usage_.value_or(0);
        evicting_ = true;
    }
    // The walk runs without the mutex: pins and other stores go on meanwhile.
    CacheUseRecord& record = CacheUseRecord::process();
    const CacheUseRecord::Moment walkBegan = record.latest();
    std::vector<CachedFile> files = scan();
    std::vector<std::string> paths;
    paths.reserve(files.size());
    uint64_t total = 0;
    for (const auto& file : files) {
        paths.push_back(file.path);
        total += file.bytes;
    }
    // A use this process recorded stands over the access time, which the
    // file system may keep coarsely or let other readers move.
    const std::vector<std::optional<CacheUseRecord::Moment>> recorded = record.lastUses(root_, paths, walkBegan);
    // Matched by index, so this has to come before the sort.
    for (size_t i = 0; i < files.size(); ++i)
        files[i].used = recorded[i].value_or(files[i].used);
    std::sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) {
        return a.used != b.used ? a.used < b.used : a.path < b.path;
    });

    std::lock_guard lock(mutex_);
    if (limit_ != 0 && total > limit_) {
        // With a limit of 1000 the target is 900: from a total of 1050, deleting files of 100 and
        // 80 bytes leaves 870 and ends the loop. A total equal to the limit deletes nothing.
        const uint64_t target = limit_ - limit_ / kHeadroomDivisor;
        for (const auto& file : files) {
            if (total <= target)
                break;
            // Tested and deleted under the mutex: a pin taken before this point
            // keeps the file, one taken after finds it gone (and downloads).
            if (pins_.count(file.path))
                continue;
            // A file that is already gone counts as freed. After another failure its bytes stay in
            // the total and the next file is tried, so the result can remain above the target.
            if (::unlink(file.path.c_str()) == 0 || errno == ENOENT) {
                total -= file.bytes;
                record.forget(file.path);
            }
        }
    }
    usage_ = total;
    evicting_ = false;
    return total;
}

std::vector<DownloadCacheQuota::CachedFile> DownloadCacheQuota::scan() const
{
    std::vector<CachedFile> files;
    DIR* dir = ::opendir(root_.c_str());
    if (!dir)
        return files;
    std::vector<std::string> owned;
    while (dirent* entry = ::readdir(dir))
        if (isOwnedFolder(entry->d_name))
            owned.push_back(root_ + entry->d_name);
    ::closedir(dir);
    for (const auto& folder : owned)
        scanFolder(folder, 1, files);
    return files;
}

void DownloadCacheQuota::scanFolder(const std::string& folder, int depth, std::vector<CachedFile>& files) const
{
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return; // a symbolic link to a folder is not ours to walk
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // Subfolders are collected and walked after closedir, so the recursion holds one directory
    // open at a time.
    std::vector<std::string> subfolders;
    const time_t now = std::time(nullptr);
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            // Owned folders have depth 1. Files in a folder at depth 3 are still listed, but
            // folders below it are not entered and their bytes are not counted.
            if (depth < kMaxDepth)
                subfolders.push_back(path);
        } else if (S_ISREG(status.st_mode)) {
            if (isTemporary(name)) {
                // A running transfer writes at least every stall limit; one
                // that is silent this long was left by a process that died.
                if (now - status.st_mtime > kStaleTemporarySeconds)
                    ::unlink(path.c_str());
                // Young or stale, temporary files stay out of the list, so they neither count
                // towards the total nor get evicted by age of use.
                continue;
            }
            files.push_back({path, static_cast<uint64_t>(status.st_size), CacheUseRecord::momentOf(status.st_atim)});
        }
    }
    ::closedir(dir);
    for (const auto& subfolder : subfolders)
        scanFolder(subfolder, depth + 1, files);
}

} // namespace zk
