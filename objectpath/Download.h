#pragma once

#include "objectpath/DownloadResultHandler.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zk {

// One pending or running transfer; requests for one URL share it.
struct Download {
    // What a download operation asks for; travels from the object path to
    // the dispatcher and on to the download manager. Move-only.
    struct Request {
        bool force = false; // fetch even when a cached copy exists
        int maxAge = -1;    // seconds; a negative age accepts any cached copy
        std::string url;
        std::string localPath;
        std::unique_ptr<DownloadResultHandler> handler;

        Request() = default;
        Request(Request&&) noexcept = default;
        Request& operator=(Request&&) noexcept = default;
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
    };

    std::string url;
    std::string localPath; // from the first request for this URL
    std::vector<std::unique_ptr<DownloadResultHandler>> handlers;
};

// Whether the file already at the request's cache name answers it: not
// forced, and no older than the age it accepts. A copy that answers is
// recorded as used now (CacheUseRecord, the order in which the cache quota
// evicts), as any cached file handed out is.
bool answerFromStoredCopy(const Download::Request& request);

} // namespace zk
