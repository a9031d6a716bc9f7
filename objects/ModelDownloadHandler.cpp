/*
 * Forwards the outcome of one model request to the object that made it, locking the weak pointer
 * afresh in each call, while a shared counter stays raised from construction to destruction.
 */
#include "objects/ModelDownloadHandler.h"

namespace zkobjects {

ModelDownloadHandler::ModelDownloadHandler(std::weak_ptr<ModelDownloadTarget> object, bool select,
                                           std::shared_ptr<std::atomic<int>> requestsOut)
    : object_(std::move(object)), select_(select), requestsOut_(std::move(requestsOut))
{
    // Relaxed is enough going up, since nothing is published yet; the release on the way down lets
    // an acquire load of the counter see what the result call wrote.
    if (requestsOut_)
        requestsOut_->fetch_add(1, std::memory_order_relaxed);
}

ModelDownloadHandler::~ModelDownloadHandler()
{
    // After the result's call: whatever it built is in place.
    if (requestsOut_)
        requestsOut_->fetch_sub(1, std::memory_order_release);
}

bool ModelDownloadHandler::checkInMemoryCache(const std::string& localPath)
{
    const std::shared_ptr<ModelDownloadTarget> object = object_.lock();
    // A vanished object gives false, just like a model not held.
    return object && object->modelInMemoryCache(localPath);
}

void ModelDownloadHandler::handleDownloadCompleted(const std::string& localPath)
{
    if (const std::shared_ptr<ModelDownloadTarget> object = object_.lock())
        object->modelDownloaded(localPath, select_);
}

void ModelDownloadHandler::handleDownloadFailed()
{
    if (const std::shared_ptr<ModelDownloadTarget> object = object_.lock())
        object->modelDownloadFailed(select_);
}

} // namespace zkobjects
