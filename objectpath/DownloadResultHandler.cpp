/*
 * Gives handlers do-nothing defaults, plus an adapter that funnels success and failure into one
 * callback, called at most once.
 */
#include "objectpath/DownloadResultHandler.h"

#include <utility>

namespace zk {

bool DownloadResultHandler::checkInMemoryCache(const std::string&)
{
    // The dispatcher then goes on to the stored copy.
    return false;
}
void DownloadResultHandler::handleDownloadCompleted(const std::string&) {}
void DownloadResultHandler::handleDownloadFailed() {}

CompatibilityDownloadResultHandler::CompatibilityDownloadResultHandler(Callback callback)
    : m_callback(std::move(callback))
{
}

void CompatibilityDownloadResultHandler::handleDownloadCompleted(const std::string& localPath)
{
    report(true, localPath);
}

void CompatibilityDownloadResultHandler::handleDownloadFailed()
{
    report(false, std::string());
}

void CompatibilityDownloadResultHandler::report(bool ok, const std::string& localPath)
{
    // Moved out first so that a second outcome can never reach the caller.
    Callback callback = std::move(m_callback);
    // A moved-from std::function is left in an unspecified state; this reset makes a second
    // outcome find it empty.
    m_callback = nullptr;
    // Calling an empty std::function would throw std::bad_function_call.
    if (callback)
        callback(ok, localPath);
}

} // namespace zk
