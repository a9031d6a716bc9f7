// The world's side of the building tools: selection by click, by cell and
// by name, build keys, and build mode with the front end's build panel.
// Runs on the main thread (input and the build panel).

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "netsdk/zksdk.h"
#include "objects/StandardObject.h"
#include "objects/UserContext.h"
#include "objects/avatars/AvatarObject.h"
#include "objects/terrain/TerrainObject.h"
#include "world/BuildManager.h"
#include "world/GuiBridge.h"
#include "world/World.h"
#include "world/WorldInput.h"

namespace {

constexpr const char* kBuildRight = "build";
// Holders of this right may change and delete every user's objects.
constexpr const char* kAdminRight = "admin";

// Avatars are picked for clicks, but they are users, not world objects: a
// copy of one would be added to the world as a new object.
bool buildable(const zkobjects::BaseObject* object)
{
    return object && !dynamic_cast<const zkobjects::AvatarObject*>(object);
}

} // namespace

bool World::mayBuild() const
{
    return hasPermission(kBuildRight) || hasPermission(kAdminRight);
}

BuildManager* World::buildManager()
{
    auto* manager = dynamic_cast<BuildManager*>(buildTools_.get());
    if (manager) {
        // The session, user and rights may change after the world is made.
        manager->setNetworkSession(session_);
        manager->setLocalUser(localUserId_);
        manager->setMayEditOthers(hasPermission(kAdminRight));
    }
    return manager;
}

void World::enterBuildMode()
{
    if (buildMode_)
        return;
    buildMode_ = true;
    GUI_BeginBuildMode();
}

void World::leaveBuildMode()
{
    buildMode_ = false;
    GUI_EndBuildMode();
}

void World::buildKeyPress(int code)
{
    BuildManager* manager = buildManager();
    if (!buildMode_ || !manager)
        return;
    std::array<bool, zk::WorldInput::kKeyCount> keys{};
    for (int key = 0; key < zk::WorldInput::kKeyCount; ++key)
        keys[std::size_t(key)] = input().keyHeld(key);
    const bool hadSelection = !manager->selection().empty();
    manager->handleKeyPress(code, keys.data(), getViewRotation());
    // A key that emptied the selection (a delete) ends build mode.
    if (hadSelection && manager->selection().empty())
        leaveBuildMode();
}

void World::selectObject(std::shared_ptr<zkobjects::BaseObject> object, glm::vec3 hit, bool replace)
{
    BuildManager* manager = buildManager();
    if (!buildable(object.get()) || !manager || !mayBuild())
        return;
    enterBuildMode();
    manager->toggleSelected(object, hit, replace);
    const CBuildSelection& selection = manager->selection();
    // The owner's name reaches the properties window with the answer.
    if (selection.count() == 1 && session_)
        zk_user_attributes_by_id(session_, selection.firstObject()->owner());
    if (selection.empty())
        leaveBuildMode();
}

void World::selectObjectsInCellOfObject(std::shared_ptr<zkobjects::BaseObject> object, glm::vec3 hit, bool clearFirst)
{
    BuildManager* manager = buildManager();
    if (!buildable(object.get()) || !manager || !mayBuild())
        return;
    if (clearFirst)
        manager->deselectAll();
    const bool terrain = dynamic_cast<zkobjects::TerrainObject*>(object.get()) != nullptr;
    const glm::dvec3 where = terrain ? glm::dvec3(hit) : object->position();
    const double cellX = std::floor(where.x);
    const double cellZ = std::floor(where.z);
    // The world's objects (not avatars or the ground) of that cell.
    std::vector<std::shared_ptr<zkobjects::BaseObject>> objects;
    getAllObjects(objects);
    for (const std::shared_ptr<zkobjects::BaseObject>& candidate : objects) {
        const glm::dvec3 p = candidate->position();
        if (buildable(candidate.get()) && std::floor(p.x) == cellX && std::floor(p.z) == cellZ)
            manager->addToSelection(candidate, hit);
    }
    manager->updatePropertiesWindow();
    if (!manager->selection().empty())
        enterBuildMode();
}

void World::selectObjectsByName(const std::string& name)
{
    BuildManager* manager = buildManager();
    if (!manager || manager->selection().empty())
        return;
    selectObjectsByName(manager->selection().firstObject()->owner(), name);
}

void World::selectObjectsByName(int owner, const std::string& name)
{
    BuildManager* manager = buildManager();
    if (!manager)
        return;
    std::vector<std::shared_ptr<zkobjects::BaseObject>> named;
    {
        zk::UserContext* context = getUserContext(owner);
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        const zk::UserContext::NamedRange range = context->getNamedObjects(name);
        for (auto it = range.first; it != range.second; ++it) {
            std::shared_ptr<zkobjects::StandardObject> object = it->second->sharedStandardObject();
            if (buildable(object.get()) && object->inWorld())
                named.push_back(std::move(object));
        }
    }
    if (named.empty())
        return;
    manager->deselectAll();
    for (const std::shared_ptr<zkobjects::BaseObject>& object : named)
        manager->toggleSelected(object, glm::vec3(0.0f), false);
}
