#pragma once

#include "objectpath/DownloadManager.h"

namespace zk {

// Limits of one HTTP transfer. The defaults are the program's; tests shorten
// the stall limit so that they need not wait half a minute.
struct CurlTransferLimits {
    long connectTimeoutSeconds = 5;
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 30;
    long maxRedirects = 10;
    // A hostile server must not fill the disk with one endless file.
    long long maxFileBytes = 256LL * 1024 * 1024;
};

// Downloads with libcurl: "downloaders" workers, each with its own easy
// handle, all taking from one URL-keyed queue.
class CurlDownloadManager : public ThreadedDownloadManagerBase {
public:
    explicit CurlDownloadManager(int workers, const CurlTransferLimits& limits = {});
    ~CurlDownloadManager() override;

    // The base stop, then libcurl's global clean-up (once).
    void stop() override;

private:
    bool m_globalInit = false;
};

} // namespace zk
