#pragma once
// The result handler that travels with an object's model request: it hands
// the downloaded archive (or the failure) to the object that asked for it.
// It holds the object weakly and does nothing once the object is gone.
//
// Threads: checkInMemoryCache on the object path's dispatcher thread; the
// completions on its loader threads.

#include <memory>
#include <string>

#include "objectpath/DownloadResultHandler.h"
#include "objects/ModelDownloadTarget.h"

namespace zkobjects {

class ModelDownloadHandler final : public zk::DownloadResultHandler {
public:
    ModelDownloadHandler(std::weak_ptr<ModelDownloadTarget> object, bool select);

    bool checkInMemoryCache(const std::string& localPath) override;
    void handleDownloadCompleted(const std::string& localPath) override;
    void handleDownloadFailed() override;

private:
    std::weak_ptr<ModelDownloadTarget> object_;
    bool select_;
};

} // namespace zkobjects
