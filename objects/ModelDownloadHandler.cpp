#include "objects/ModelDownloadHandler.h"

namespace zkobjects {

ModelDownloadHandler::ModelDownloadHandler(std::weak_ptr<ModelDownloadTarget> object, bool select)
    : object_(std::move(object)), select_(select)
{
}

bool ModelDownloadHandler::checkInMemoryCache(const std::string& localPath)
{
    const std::shared_ptr<ModelDownloadTarget> object = object_.lock();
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
