/*
 * Two independent gates, each a pending flag with its own queue, share one mutex. While a flag is
 * set, the matching keep call moves its argument into the queue; once it is cleared, the argument
 * stays untouched. Flag test and push happen under one lock, as do clearing and emptying, so no
 * item can slip in behind the final collection.
 */
#include "objectpath/SettingsWait.h"

#include "foundation/ArchiveReader.h"

#include <algorithm>
#include <utility>

namespace zk {

void SettingsWait::begin()
{
    ZKMutex::Lock lock(mutex_);
    urlPending_ = true;
    passwordPending_ = true;
}

bool SettingsWait::keepForUrl(RequestBelowPath& request)
{
    ZKMutex::Lock lock(mutex_);
    if (!urlPending_)
        return false;
    forUrl_.push_back(std::move(request));
    return true;
}

std::vector<RequestBelowPath> SettingsWait::urlKnown()
{
    ZKMutex::Lock lock(mutex_);
    urlPending_ = false;
    return std::exchange(forUrl_, {});
}

bool SettingsWait::passwordPending() const
{
    ZKMutex::Lock lock(mutex_);
    return passwordPending_;
}

bool SettingsWait::keepForPassword(CallbackResult& result)
{
    ZKMutex::Lock lock(mutex_);
    if (!passwordPending_)
        return false;
    forPassword_.push_back(std::move(result));
    return true;
}

std::vector<CallbackResult> SettingsWait::passwordKnown()
{
    ZKMutex::Lock lock(mutex_);
    passwordPending_ = false;
    return std::exchange(forPassword_, {});
}

bool SettingsWait::holdsEncryptedEntry(const std::string& path)
{
    engine::ArchiveReader archive;
    // An empty path or a file that does not open as a zip gives the same answer as an archive
    // without encryption.
    if (path.empty() || !archive.openZip(path))
        return false;
    const std::vector<engine::ArchiveReader::File>& files = archive.files();
    return std::any_of(files.begin(), files.end(), [](const engine::ArchiveReader::File& f) { return f.encrypted; });
}

} // namespace zk
