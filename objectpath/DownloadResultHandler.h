#pragma once

#include <functional>
#include <string>

namespace zk {

// Receives the one outcome of an object-path request. The handler is owned by
// the request, then by the download, then by the outcome record, and is
// destroyed on a loader thread right after its one call.
class DownloadResultHandler {
public:
    virtual ~DownloadResultHandler() = default;

    // Runs on the dispatcher thread, before the disk is looked at. True means
    // the caller already holds the content and the request completes at once.
    virtual bool checkInMemoryCache(const std::string& localPath);

    // Runs on a loader thread: localPath is the complete cache file.
    virtual void handleDownloadCompleted(const std::string& localPath);

    // Runs on a loader thread: the file could not be fetched.
    virtual void handleDownloadFailed();
};

// Adapts a plain callback: (true, path) on success, (false, "") on failure,
// at most once. Never answers from memory.
class CompatibilityDownloadResultHandler : public DownloadResultHandler {
public:
    using Callback = std::function<void(bool ok, const std::string& localPath)>;

    explicit CompatibilityDownloadResultHandler(Callback callback);

    void handleDownloadCompleted(const std::string& localPath) override;
    void handleDownloadFailed() override;

private:
    void report(bool ok, const std::string& localPath);

    Callback m_callback;
};

} // namespace zk
