// The world server's news reaching the session (objects, cell answers,
// terrain nodes, chat), the object factory, and the avatar's own state
// going out. Main thread; eventObject in the frame.

#include "world/World.h"

#include <cmath>

#include <glm/vec4.hpp>

#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "netsdk/zksdk.h"
#include "objects/PathObject.h"
#include "objects/StandardObject.h"
#include "objects/emitters/ParticleEmitterObject.h"
#include "objects/physics/Physics.h"
#include "world/GuiBridge.h"

namespace {

// Both thresholds are squared lengths, so updatePosition can compare a dot product without taking
// a square root: 0.0001 corresponds to a difference of 0.01.
constexpr double kPositionChangeSquared = 0.0001;
constexpr double kRotationChangeSquared = 0.0001;
constexpr const char* kActionPrefix = "/me ";
constexpr size_t kActionPrefixLength = 4;
// The four-character prefix plus at least one character of action: "/me " alone stays ordinary
// chat, while "/me x" is an action.
constexpr size_t kMinActionLineLength = 5;

} // namespace

std::shared_ptr<zkobjects::BaseObject> World::createObjectForType(int type)
{
    std::shared_ptr<zkobjects::BaseObject> object;
    // Every type of no known kind is a plain object.
    if (type == zkobjects::OBJECT_TYPE_STANDARD)
        object = std::make_shared<zkobjects::StandardObject>(services_.get());
    else if (type == zkobjects::OBJECT_TYPE_PARTICLE_EMITTER)
        object = std::make_shared<zkobjects::ParticleEmitterObject>(services_.get());
    else if (type == zkobjects::OBJECT_TYPE_PATH)
        object = std::make_shared<zkobjects::PathObject>(services_.get());
    else
        object = std::make_shared<zkobjects::BaseObject>(services_.get());
    // The new object's own record is read, given the requested type and written back. The other
    // fields keep what the constructor set, and a plain BaseObject made for an unknown type still
    // receives that type number.
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    data.type = type;
    object->setObjectData(data);
    return object;
}

// Creates the store on first use and returns the same one from then on. The session therefore
// matters only to the call that creates the store; a later call with another session does not
// replace it.
zk::IObjectStore& World::objectStore(zk_instance* session)
{
    if (!store_) {
        store_ = storeFactory_ ? storeFactory_(session, *scene_, *this) : nullptr;
        // Covers both a missing factory and a factory that returned null, so the dereference below
        // always has a store.
        if (!store_)
            store_ = std::make_unique<zk::SimpleObjectStore>(*scene_, *this);
    }
    return *store_;
}

void World::eventObject(const zk::ObjectData& data)
{
    std::shared_ptr<zkobjects::BaseObject> object = zk::createObjectFromRecord(*this, data);
    if (!object)
        return;
    // The object joins the store before its loading starts.
    objectStore(session_).addObject(object);
    object->load(false);
}

void World::eventCellEnd(const std::vector<zk::ObjectData>& objects, int cellX, int cellZ, int status, int revision)
{
    objectStore(session_).handleCellObjects(cellX, cellZ, status, revision, objects);
}

void World::addObject(std::shared_ptr<zkobjects::BaseObject> object)
{
    objectStore(session_).addObject(std::move(object));
}

std::shared_ptr<zkobjects::BaseObject> World::findObject(int id)
{
    // Reads store_ directly instead of going through objectStore, so a lookup never creates a
    // store. Deleting and listing do the same.
    return store_ ? store_->findObject(id) : nullptr;
}

void World::deleteObject(int id)
{
    if (store_)
        store_->deleteObject(id);
}

// Without a store the vector is left as the caller passed it, so callers should start with an
// empty one.
void World::getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out)
{
    if (store_)
        store_->getAllObjects(out);
}

void World::checkQueries(zk_instance* session)
{
    // A null session leaves the remembered one in place.
    if (session)
        session_ = session;
    objectStore(session).checkQueries(glm::vec3(eye_), viewDistance_);
}

void World::updatePosition(zk_instance* session)
{
    if (!session)
        return;
    // Differences are measured from the last state sent, not from the previous call, so slow
    // movement adds up. With steps of 0.004 along one axis, the second call sees 0.008 (squared
    // 0.000064) and sends nothing; the third sees 0.012 (squared 0.000144) and sends.
    const glm::dvec3 moved = eye_ - sentPosition_;
    const glm::vec3 rotation(pitch_, yaw_, roll_);
    const glm::vec3 turned = rotation - sentRotation_;
    const bool changed = glm::dot(moved, moved) > kPositionChangeSquared ||
                         glm::dot(turned, turned) > kRotationChangeSquared;
    if (!changed)
        return;
    zk_float_set(session, ZK_MY_X, static_cast<float>(eye_.x));
    // The avatar's own position, without the eye height.
    zk_float_set(session, ZK_MY_Y, static_cast<float>(eye_.y - kEyeHeight));
    zk_float_set(session, ZK_MY_Z, static_cast<float>(eye_.z));
    zk_float_set(session, ZK_MY_YAW, yaw_);
    zk_float_set(session, ZK_MY_PITCH, pitch_);
    zk_int_set(session, ZK_MY_TYPE, avatarType_);
    zk_state_change(session);
    // Updated only after a send. Moving this before the early return would reset the baseline on
    // each call, and slow drift would never be reported.
    sentPosition_ = eye_;
    sentRotation_ = rotation;
}

void World::eventTerrainNode(int tileX, int tileZ, int nodeX, int nodeZ, int revision, const zk_terrain_cell_t* cells)
{
    if (terrain_ && cells)
        terrain_->setNodeFromServer(tileX, tileZ, nodeX, nodeZ, revision, cells);
}

void World::refreshTerrainTile(int tileX, int tileZ)
{
    // Held for the call: a settings pass may replace the terrain meanwhile.
    if (const std::shared_ptr<zk::IWorldTerrain> terrain = terrain_)
        terrain->refreshTile(tileX, tileZ);
}

void World::terrainTileAnswered(int tileX, int tileZ)
{
    // The local shared_ptr keeps the terrain alive until the call returns, as in
    // refreshTerrainTile.
    if (const std::shared_ptr<zk::IWorldTerrain> terrain = terrain_)
        terrain->tileAnswered(tileX, tileZ);
}

void World::addChatMessage(int session, std::string name, std::string message)
{
    // For "/me waves" this is true and the bubble text becomes "waves"; any other line keeps its
    // full text.
    const bool action = message.size() >= kMinActionLineLength &&
                        message.compare(0, kActionPrefixLength, kActionPrefix) == 0;
    const std::string bubble = action ? message.substr(kActionPrefixLength) : message;
    if (ConfigFile::standardConfig()->getBool("show_chat_above_avatars", true)) {
        if (session == 0) {
            if (const std::shared_ptr<zk::IOwnAvatar> own = getOwnAvatar())
                own->setChatMessage(bubble, action);
        } else if (avatars_) {
            // Other avatars show the same text as the own one would.
            avatars_->avatarChat(session, bubble, action);
        }
    }
    // As the lists and the labels show the sender at this moment.
    const std::string shown = shownNames_->inWorld(session, name);
    // Decided from the name as displayed and the text without the action prefix, matching what the
    // chat line will show.
    const bool links = chatLinksShown(shown, bubble);
    // An action line: the name without its colon, then the action.
    if (action)
        GUI_AddChat(shown.c_str(), bubble.c_str(), 0, 128, 128, false, false, false, CHAT_ICON_PLAIN, links);
    else
        GUI_AddChat(shown.c_str(), message.c_str(), 0, 0, 0, false, false, true, CHAT_ICON_PLAIN, links);
}

void World::teleportToEntryPoint()
{
    glm::vec4 entry(kDefaultEntryPoint, 0.0f);
    entry = worldSettings_.get<glm::vec4>("entry_point", entry);
    // One non-finite component discards the whole entry, so a valid position is never combined
    // with a broken rotation or the reverse. The fourth component is the rotation applied after
    // the warp.
    if (!std::isfinite(entry.x) || !std::isfinite(entry.y) || !std::isfinite(entry.z) || !std::isfinite(entry.w))
        entry = glm::vec4(kDefaultEntryPoint, 0.0f);
    warpAvatar(glm::vec3(entry));
    setViewRotation(0.0f, entry.w);
}

void World::teleportToEntryPointWhenKnown()
{
    teleportToEntryPoint();
    // The warp above used whatever settings were present, possibly just the default point. The
    // entry stays pending only if the settings had not arrived by then.
    entryPointPending_ = !settingsReceived_;
    // Read after the warp, so it records where the physics holds the avatar, not the configured
    // coordinates.
    provisionalEntry_ = physics_->getPositionInternal();
}

void World::worldHasConnected()
{
    physics_->setGravity(true);
}
