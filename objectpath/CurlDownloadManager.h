#pragma once

#include "objectpath/DownloadCacheQuota.h"
#include "objectpath/DownloadManager.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zk {

// Limits of one HTTP transfer. The defaults are the program's; tests shorten
// them so that they need not wait minutes.
struct CurlTransferLimits {
    long connectTimeoutSeconds = 5;
    // A transfer slower than this for that long has stalled.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 30;
    // A server that drips just fast enough for the stall rule still lets go
    // of the worker after this long (per request of a redirect chain).
    long maxTransferSeconds = 600;
    long maxRedirects = 10;
    // A hostile server must not fill the disk with one endless file, whatever
    // length it announces.
    long long maxFileBytes = 64LL * 1024 * 1024;
    // Bodies of redirect answers are read and dropped, up to this much.
    long long maxRedirectBodyBytes = 64 * 1024;
    // Certificate authorities to trust instead of the system's (loopback
    // tests); empty for the system's store.
    std::string trustedCaFile;
};

// Told of every file a download stored in the cache, on the worker thread,
// before the download's handlers: its path, its size and the size of the copy
// it replaced (0 when there was none). Returns a hold on the file, which the
// worker keeps until the handlers' outcomes have theirs.
using StoredFileCallback =
    std::function<DownloadCacheQuota::Pin(const std::string& path, uint64_t bytes, uint64_t replacedBytes)>;

// Downloads with libcurl: "downloaders" workers, each with its own easy
// handle, all taking from one URL-keyed queue. Redirects are followed only
// on the requested URL's scheme, host and port (or from http to https on
// the same host), never to a URL with credentials.
class CurlDownloadManager : public ThreadedDownloadManagerBase {
public:
    explicit CurlDownloadManager(int workers, const CurlTransferLimits& limits = {}, StoredFileCallback onStored = {});
    ~CurlDownloadManager() override;

    // The base stop, then libcurl's global clean-up (once).
    void stop() override;

private:
    bool m_globalInit = false;
};

} // namespace zk
