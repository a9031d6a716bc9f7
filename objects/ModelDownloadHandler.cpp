#include "objects/ModelDownloadHandler.h"

#include "objects/ObjectTransform.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"

namespace zkobjects {

ModelDownloadHandler::ModelDownloadHandler(std::weak_ptr<StandardObject> object, bool select)
    : object_(std::move(object)), select_(select)
{
}

bool ModelDownloadHandler::checkInMemoryCache(const std::string& localPath)
{
    const std::shared_ptr<StandardObject> object = object_.lock();
    if (!object || !object->services())
        return false;
    return object->services()->inMemoryCacheExistsForPath(localPath);
}

void ModelDownloadHandler::handleDownloadCompleted(const std::string& localPath)
{
    const std::shared_ptr<StandardObject> object = object_.lock();
    if (!object || !object->services())
        return;
    const std::string ending = afterLast(object->model(), '.');
    object->setMesh(object->services()->createMeshFromFile(localPath, ending));
    object->loadedMesh();
    object->handleActionTrigger("create", EventOrigin());
    if (select_)
        object->selected(glm::vec3(0.0f));
}

void ModelDownloadHandler::handleDownloadFailed()
{
    const std::shared_ptr<StandardObject> object = object_.lock();
    if (!object)
        return;
    object->setMesh(nullptr);
    if (select_)
        object->selected(glm::vec3(0.0f));
}

} // namespace zkobjects
