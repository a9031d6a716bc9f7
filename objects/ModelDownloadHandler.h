#pragma once
// The result handler that travels with an object's model request: it builds
// the mesh from the downloaded archive, gives it to the object and fires the
// object's "create" trigger. It holds the object weakly and does nothing
// once the object is gone.
//
// Threads: checkInMemoryCache on the object path's dispatcher thread; the
// completions on its loader threads.

#include <memory>
#include <string>

#include "objectpath/DownloadResultHandler.h"

namespace zkobjects {

class StandardObject;

class ModelDownloadHandler final : public zk::DownloadResultHandler {
public:
    ModelDownloadHandler(std::weak_ptr<StandardObject> object, bool select);

    bool checkInMemoryCache(const std::string& localPath) override;
    void handleDownloadCompleted(const std::string& localPath) override;
    void handleDownloadFailed() override;

private:
    std::weak_ptr<StandardObject> object_;
    bool select_;
};

} // namespace zkobjects
