#pragma once

#include "foundation/Mutex.h"
#include "objectpath/CallbackRunner.h"
#include "objectpath/DownloadResultHandler.h"

#include <memory>
#include <string>
#include <vector>

namespace zk {

// A request for a file below the object path, its handler already counted
// as under way.
struct RequestBelowPath {
    std::string relative;  // below the object path's URL
    std::string cacheFile; // below its cache folder
    std::unique_ptr<DownloadResultHandler> handler;
    bool force = false;
    int maxAge = -1;
};

// What waits in a world's object path while the world's settings are still
// to come: a request below the object path until the world has named its
// URL (the name alone gives neither the address nor the cache folder), and
// the outcome of a file that holds an encrypted archive entry until the
// world's password is in force. Files without encryption never wait for
// the password. Nothing waits until begin() is called.
//
// Threads: any. A thing is either kept or, once what it waits for is known,
// refused (and then handled at once by the caller); the one that makes a
// value known takes everything kept before, so nothing is kept for ever.
class SettingsWait {
public:
    // The world's settings are still to come.
    void begin();

    // Keeps the request when the URL is not known yet; false (and the
    // request left as it was) when it is.
    bool keepForUrl(RequestBelowPath& request);
    // The URL is known (it is set before): the requests kept, to queue.
    std::vector<RequestBelowPath> urlKnown();

    // Whether the password is still to come: a cheap test before the file
    // is looked at.
    bool passwordPending() const;
    // Keeps the outcome when the password is not known yet; false (and the
    // outcome left as it was) when it is.
    bool keepForPassword(CallbackResult& result);
    // The password is known (it is set before): the outcomes kept, to run.
    std::vector<CallbackResult> passwordKnown();

    // Whether a downloaded file is a zip archive with an encrypted entry.
    static bool holdsEncryptedEntry(const std::string& path);

private:
    mutable ZKMutex mutex_;
    bool urlPending_ = false;
    bool passwordPending_ = false;
    std::vector<RequestBelowPath> forUrl_;
    std::vector<CallbackResult> forPassword_;
};

} // namespace zk
