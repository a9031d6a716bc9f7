#pragma once
// The result handler that travels with an object's model request: it hands
// the downloaded archive (or the failure) to the object that asked for it.
// It holds the object weakly and does nothing once the object is gone.
// While it lives it counts in the object's requests out (the body comes,
// or the failure is known, before it ends).
//
// Threads: checkInMemoryCache on the object path's dispatcher thread; the
// completions on its loader threads.

#include <atomic>
#include <memory>
#include <string>

#include "objectpath/DownloadResultHandler.h"
#include "objects/ModelDownloadTarget.h"

namespace zkobjects {

class ModelDownloadHandler final : public zk::DownloadResultHandler {
public:
    ModelDownloadHandler(std::weak_ptr<ModelDownloadTarget> object, bool select,
                         std::shared_ptr<std::atomic<int>> requestsOut = nullptr);
    ~ModelDownloadHandler() override;
    ModelDownloadHandler(const ModelDownloadHandler&) = delete;
    ModelDownloadHandler& operator=(const ModelDownloadHandler&) = delete;

    bool checkInMemoryCache(const std::string& localPath) override;
    void handleDownloadCompleted(const std::string& localPath) override;
    void handleDownloadFailed() override;

private:
    std::weak_ptr<ModelDownloadTarget> object_;
    bool select_;
    std::shared_ptr<std::atomic<int>> requestsOut_;
};

} // namespace zkobjects
