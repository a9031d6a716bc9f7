// The handlers of the network session's events and callbacks: each reads
// the attributes of its message while it runs (the next message overwrites
// them) and hands the result to the current World, the remote avatars, the
// GUI bridge or back to the Universe. Everything runs on the main thread
// inside the GLib main loop's callbacks.

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Settings.h"
#include "foundation/names/ChatSenders.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "world/BuildManager.h"
#include "world/GuiBridge.h"
#include "world/Universe.h"
#include "world/UrlPolicy.h"
#include "world/World.h"

namespace {

// The values of ZK_CHAT_TYPE that chat() handles; a message with any other value is dropped there.
constexpr int kChatPlain = 0;
constexpr int kChatConsole = 1;
// A console line's effects.
constexpr int kChatBold = 1;
// Bits of one mask, tested one by one: effects 3 is bold and italic at once, effects 2 italic
// alone.
constexpr int kChatItalic = 2;
// A ZK_URL_TARGET of 1 goes to the World's web view; url() gives every other value to
// openServerUrl.
constexpr int kUrlTargetOverlay = 1;
// One node is 64 cells. terrainNode() drops an answer shorter than this before it copies, so the
// copy never reads past the data.
constexpr unsigned kTerrainNodeBytes = 64 * sizeof(zk_terrain_cell_t);

// Copies a text attribute into a string of its own, which stays valid after the next message has
// overwritten the attribute. Tasks that run later on another thread depend on that copy.
std::string text(zk_instance* sdk, int attribute)
{
    const char* value = zk_string(sdk, attribute);
    // A missing attribute reads as an empty string; building a std::string from a null pointer
    // would be undefined.
    return value ? value : "";
}

// The session carries its Universe as user data, stored by the Universe constructor before it
// registers the handlers. The cast checks nothing, so that pointer must stay a Universe*.
Universe& universeOf(zk_instance* sdk)
{
    return *static_cast<Universe*>(zk_user_data(sdk));
}

// Takes the whole object out of the message in one go. The record owns its strings and bytes, so
// it can wait in pendingCellObjects_ or in a queued task while further messages come.
zk::ObjectData readObject(zk_instance* sdk)
{
    zk::ObjectData record;
    record.id = zk_int(sdk, ZK_OBJECT_ID);
    record.type = zk_int(sdk, ZK_OBJECT_TYPE);
    record.time = zk_int(sdk, ZK_OBJECT_TIME);
    record.owner = zk_int(sdk, ZK_OBJECT_OWNER);
    record.model = text(sdk, ZK_OBJECT_MODEL);
    record.description = text(sdk, ZK_OBJECT_DESCRIPTION);
    record.action = text(sdk, ZK_OBJECT_ACTION);
    // The data is binary: it is assigned with its length, so zero bytes inside it survive. Without
    // data the record's field stays empty.
    unsigned length = 0;
    if (const char* bytes = zk_data(sdk, ZK_OBJECT_DATA, &length))
        record.data.assign(bytes, length);
    record.rotationAxis = {zk_float(sdk, ZK_OBJECT_ROTATION_X), zk_float(sdk, ZK_OBJECT_ROTATION_Y),
                           zk_float(sdk, ZK_OBJECT_ROTATION_Z)};
    record.rotationAngle = zk_float(sdk, ZK_OBJECT_ROTATION_ANGLE);
    record.position = {zk_double(sdk, ZK_OBJECT_X), zk_double(sdk, ZK_OBJECT_Y), zk_double(sdk, ZK_OBJECT_Z)};
    return record;
}

glm::vec3 avatarPosition(zk_instance* sdk)
{
    return {zk_float(sdk, ZK_AVATAR_X), zk_float(sdk, ZK_AVATAR_Y), zk_float(sdk, ZK_AVATAR_Z)};
}

// Yaw first, then pitch, with no roll. The rotation of a TeleportLocation is the other way round,
// pitch then yaw, so the two must not be swapped for each other.
glm::vec3 avatarRotation(zk_instance* sdk)
{
    return {zk_float(sdk, ZK_AVATAR_YAW), zk_float(sdk, ZK_AVATAR_PITCH), 0.0f};
}

} // namespace

// Static functions only, so that registerHandlers can list them in its tables. They keep no state
// between messages; what must last is held by the Universe that u() finds.
struct SdkEvents {
    static Universe& u(zk_instance* sdk) { return universeOf(sdk); }

    // Console lines go straight to the GUI with their own colour and effects, even when there is
    // no World. Plain lines go through the World, which gets the speaker's session, and are
    // dropped without one.
    static void chat(zk_instance* sdk)
    {
        const std::string name = text(sdk, ZK_AVATAR_NAME);
        const std::string message = text(sdk, ZK_CHAT_MESSAGE);
        const int type = zk_int(sdk, ZK_CHAT_TYPE);
        if (type == kChatConsole) {
            const int effects = zk_int(sdk, ZK_CHAT_EFFECTS);
            zk::AddressGate& gate = u(sdk).addressGate();
            // The name the world chose, shown as it enters, as any name
            // (the world's own where it gave none), and tagged as a
            // console line, so that it never reads as the person it names
            // nor as the client; with whose it is where the session that
            // sent it is someone present.
            const World* world = u(sdk).world();
            const std::string shown = zk::consoleSender(
                name, world ? world->getName() : std::string(),
                u(sdk).shownNames_->presentInWorld(zk_int(sdk, ZK_AVATAR_SESSION)));
            // The address gate is given the name as it was sent, not the shown form, together with
            // the message and the gate's own present time.
            GUI_AddChat(shown.c_str(), message.c_str(), zk_int(sdk, ZK_CHAT_COLOR_RED),
                        zk_int(sdk, ZK_CHAT_COLOR_GREEN), zk_int(sdk, ZK_CHAT_COLOR_BLUE), (effects & kChatBold) != 0,
                        (effects & kChatItalic) != 0, true, CHAT_ICON_PLAIN,
                        gate.toChatLine(name, message, gate.now()));
        } else if (type == kChatPlain) {
            if (World* world = u(sdk).world())
                world->addChatMessage(zk_int(sdk, ZK_AVATAR_SESSION), name, message);
        }
    }

    // Spreads a newcomer to the name list, the avatars and the GUI, in that order. Without a
    // receiver for the avatars the GUI still lists the person.
    static void avatarAdd(zk_instance* sdk)
    {
        const int session = zk_int(sdk, ZK_AVATAR_SESSION);
        const std::string name = text(sdk, ZK_AVATAR_NAME);
        const int userId = zk_int(sdk, ZK_USER_ID);
        const std::string info1 = text(sdk, ZK_AVATAR_INFO_1);
        const std::string info2 = text(sdk, ZK_AVATAR_INFO_2);
        // Known before the label, the lists and the chat show the name.
        u(sdk).shownNames_->enterWorld(session, userId, name);
        if (zk::IRemoteAvatars* avatars = u(sdk).remoteAvatars())
            avatars->avatarAdd(session, name, zk_int(sdk, ZK_AVATAR_TYPE), avatarPosition(sdk), avatarRotation(sdk),
                               userId, info1, info2);
        GUI_AvatarAdd(session, userId, name.c_str(), info1.c_str(), info2.c_str());
    }

    // Carries type, position and rotation only. The name, user id and info texts given by
    // avatarAdd are not touched.
    static void avatarChange(zk_instance* sdk)
    {
        if (zk::IRemoteAvatars* avatars = u(sdk).remoteAvatars())
            avatars->avatarChange(zk_int(sdk, ZK_AVATAR_SESSION), zk_int(sdk, ZK_AVATAR_TYPE), avatarPosition(sdk),
                                  avatarRotation(sdk));
    }

    // Undoes avatarAdd in reverse: the GUI, the avatar, and the name last, so the name is still
    // known while the other two take the person out.
    static void avatarDelete(zk_instance* sdk)
    {
        const int session = zk_int(sdk, ZK_AVATAR_SESSION);
        GUI_AvatarDelete(session);
        if (zk::IRemoteAvatars* avatars = u(sdk).remoteAvatars())
            avatars->avatarDelete(session);
        u(sdk).shownNames_->leaveWorld(session);
    }

    // Objects arrive in two ways. Those answering a cell query are collected until cellEnd() hands
    // them over as one batch; those sent live are queued one by one for the simulation.
    static void object(zk_instance* sdk)
    {
        Universe& universe = u(sdk);
        const zk::ObjectData record = readObject(sdk);
        // No avatar session means the object belongs to a cell answer. It is kept even if there is
        // no World now; cellEnd() empties the list either way.
        if (zk_int(sdk, ZK_AVATAR_SESSION) == 0) {
            universe.pendingCellObjects_.push_back(record);
            return;
        }
        World* posted = universe.world();
        if (!posted)
            return;
        // A live object is made in the next simulation step, and only while
        // the world it was posted to is still the current one.
        posted->runOnAudioThread([&universe, posted, record] {
            if (universe.world() == posted)
                posted->eventObject(record);
        });
    }

    // Changes an object in place, at once and without a queue. An id the World does not hold is
    // ignored, so a change never makes an object.
    static void objectChange(zk_instance* sdk)
    {
        World* world = u(sdk).world();
        if (!world)
            return;
        const zk::ObjectData record = readObject(sdk);
        const std::shared_ptr<zkobjects::BaseObject> object = world->findObject(record.id);
        if (!object)
            return;
        // Starts from the object's present data and overwrites only what is assigned below.
        // Anything else in it goes back unchanged: the type, time and owner read into the record
        // are not applied.
        zkobjects::BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.model = record.model;
        data.action = record.action;
        data.description = record.description;
        data.position = record.position;
        data.rotationAxis = record.rotationAxis;
        data.rotationAngle = record.rotationAngle;
        data.data = record.data;
        object->setObjectData(data);
        // Comes after setObjectData, so that the object loads with the new model, action and
        // description and not with the old ones.
        object->load(false);
    }

    // Needs only the id, so the rest of the message is not read. Without a World there is nothing
    // to delete.
    static void objectDelete(zk_instance* sdk)
    {
        if (World* world = u(sdk).world())
            world->deleteObject(zk_int(sdk, ZK_OBJECT_ID));
    }

    // Turns the session number of a click or bump into the user id that the event's origin
    // carries. Gives 0 when nobody keeps the avatars.
    static int userOfSession(Universe& universe, int session)
    {
        zk::IRemoteAvatars* avatars = universe.remoteAvatars();
        return avatars ? avatars->getUserId(session) : 0;
    }

    // Another avatar's click: the object is activated as if clicked here, but with the origin
    // naming the user behind the session. A click on an object not held here is ignored.
    static void objectClick(zk_instance* sdk)
    {
        Universe& universe = u(sdk);
        World* world = universe.world();
        if (!world)
            return;
        const glm::vec3 hit(zk_float(sdk, ZK_CLICK_HIT_X), zk_float(sdk, ZK_CLICK_HIT_Y),
                            zk_float(sdk, ZK_CLICK_HIT_Z));
        const int session = zk_int(sdk, ZK_AVATAR_SESSION);
        if (const std::shared_ptr<zkobjects::BaseObject> object = world->findObject(zk_int(sdk, ZK_OBJECT_ID)))
            object->activated(hit, zkobjects::EventOrigin(userOfSession(universe, session), true));
    }

    // The common part of both bump events: finds the object and the user, then tells the object
    // that the contact began or ended. Without a World or the object, neither is reported.
    static void bump(zk_instance* sdk, bool begin)
    {
        Universe& universe = u(sdk);
        World* world = universe.world();
        if (!world)
            return;
        const int session = zk_int(sdk, ZK_AVATAR_SESSION);
        const std::shared_ptr<zkobjects::BaseObject> object = world->findObject(zk_int(sdk, ZK_OBJECT_ID));
        if (!object)
            return;
        const zkobjects::EventOrigin origin(userOfSession(universe, session), true);
        if (begin)
            object->bumpBegin(origin);
        else
            object->bumpEnd(origin);
    }
    // An event handler receives the session alone, so each event needs its own function to supply
    // the flag.
    static void bumpBegin(zk_instance* sdk) { bump(sdk, true); }
    static void bumpEnd(zk_instance* sdk) { bump(sdk, false); }

    // One event per world of the list. The state is cut to one byte for the GUI, so a negative one
    // wraps: -1 arrives as 255.
    static void worldList(zk_instance* sdk)
    {
        GUI_WorldList(text(sdk, ZK_WORLD_NAME).c_str(), zk_int(sdk, ZK_WORLD_USERS),
                      static_cast<unsigned char>(zk_int(sdk, ZK_WORLD_STATE)));
    }

    // Each event carries one key and its value, which is only stored here. The settings take
    // effect when worldSettingsChanged() follows.
    static void worldSetting(zk_instance* sdk)
    {
        if (World* world = u(sdk).world())
            world->worldSettings().set(text(sdk, ZK_WORLD_SETTING_KEY), text(sdk, ZK_WORLD_SETTING_VALUE));
    }

    // Applies what worldSetting() stored, in two parts: the object path now, on this thread, and
    // the full reload as a task for the render thread.
    static void worldSettingsChanged(zk_instance* sdk)
    {
        World* world = u(sdk).world();
        if (!world)
            return;
        // The content asked for meanwhile waits for these alone: not a frame.
        world->applyObjectPathSettings();
        world->runOnRenderThread([world] { world->reloadWorldSettings(); });
    }

    // The name is recorded under the user id before the GUI gets the entry, so the names shown
    // later can take the friend into account.
    static void friendItem(zk_instance* sdk)
    {
        // The friend's user id: the front end joins and invites by it.
        const std::string name = text(sdk, ZK_FRIEND_NAME);
        const int userId = zk_int(sdk, ZK_FRIEND_USER_ID);
        u(sdk).shownNames_->setFriend(userId, name);
        // Only a state of exactly 1 counts as online; every other value is passed on as 0.
        GUI_Friend(name.c_str(), zk_int(sdk, ZK_FRIEND_ONLINE) == 1 ? 1 : 0, userId);
    }

    // Requests still waiting cannot be answered over a lost connection. Their completions run with
    // an error first, and only then does the GUI learn of the disconnect and its reason.
    static void worldDisconnect(zk_instance* sdk)
    {
        u(sdk).failWaitingRequests(ZK_RC_CONNECTION_ERROR);
        zkgui::get()->worldDisconnected(zk_int(sdk, ZK_DISCONNECT_REASON));
    }
    static void universeDisconnect(zk_instance* sdk)
    {
        zkgui::get()->universeDisconnected(zk_int(sdk, ZK_DISCONNECT_REASON));
    }

    // The owner's name that selecting one object asked for.
    static void showOwnerName(Universe& universe, const zk::UserAttributes& attributes)
    {
        World* world = universe.world();
        BuildManager* building = world ? world->buildManager() : nullptr;
        // The answer comes some time after the question, and the selection may have changed by
        // then. The name is shown only if exactly one object is selected and this user owns it:
        // with an object of user 12 selected, an answer about user 7 changes nothing.
        if (!building || building->selection().count() != 1 ||
            building->selection().firstObject()->owner() != attributes.userId)
            return;
        // The properties window may not exist or may have no editor open; then the name is simply
        // not shown.
        zk::IObjectProperties* window = GUI_GetObjectProperties();
        if (zk::IBaseObjectEditor* editor = window ? window->getCurrentEditor() : nullptr)
            editor->setOwnerName(universe.shownNames_->inUniverse(attributes.userId, attributes.name));
    }

    // One answer serves several askers, and nothing in it tells which one asked. So each gets it:
    // the GUI bridge, the owner field of the selected object, and the GUI's own attribute call.
    static void userAttributes(zk_instance* sdk)
    {
        zk::UserAttributes attributes;
        attributes.userId = zk_int(sdk, ZK_USER_ID);
        attributes.name = text(sdk, ZK_USER_NAME);
        attributes.email = text(sdk, ZK_USER_EMAIL);
        attributes.registrationTime = zk_int(sdk, ZK_USER_REGISTRATION_TIME);
        attributes.lastLoginTime = zk_int(sdk, ZK_USER_LAST_LOGIN);
        attributes.onlineTime = zk_int(sdk, ZK_USER_ONLINE_TIME);
        zkgui::get()->userAttributesReceived(attributes);
        showOwnerName(u(sdk), attributes);
        GUI_UserAttributes(attributes.userId, attributes.name, attributes.email, attributes.registrationTime,
                           attributes.lastLoginTime, attributes.onlineTime);
    }

    // Closes the batch that object() has been collecting. The objects carry no cell of their own
    // here, so whatever gathered since the last cellEnd() is taken to belong to this cell.
    static void cellEnd(zk_instance* sdk)
    {
        Universe& universe = u(sdk);
        const int cellX = zk_int(sdk, ZK_CELL_X);
        const int cellZ = zk_int(sdk, ZK_CELL_Z);
        const int status = zk_int(sdk, ZK_CELL_STATUS);
        const int revision = zk_int(sdk, ZK_CELL_REVISION);
        std::vector<zk::ObjectData> objects = std::move(universe.pendingCellObjects_);
        // A moved-from vector is valid but its content is not specified; clearing it makes sure
        // the next cell starts with none of these objects. This happens without a World too.
        universe.pendingCellObjects_.clear();
        if (World* world = universe.world()) {
            world->eventCellEnd(objects, cellX, cellZ, status, revision);
            // After the batch is handed over, the World is given the chance to send its next
            // queries at once.
            world->checkQueries(sdk);
        }
    }

    // Hands one node of 8 by 8 or any other layout of 64 cells to the World, together with its
    // tile, its place in the tile and its revision.
    static void terrainNode(zk_instance* sdk)
    {
        unsigned length = 0;
        const char* bytes = zk_data(sdk, ZK_TERRAIN_NODE_DATA, &length);
        World* world = u(sdk).world();
        if (!world || !bytes || length < kTerrainNodeBytes)
            return;
        // Copied into an array of the right type, since the bytes of the message need not be
        // aligned for a cell. Bytes after the 64th cell are ignored.
        zk_terrain_cell_t cells[64];
        std::memcpy(cells, bytes, sizeof cells);
        world->eventTerrainNode(zk_int(sdk, ZK_TERRAIN_TILE_X), zk_int(sdk, ZK_TERRAIN_TILE_Z),
                                zk_int(sdk, ZK_TERRAIN_NODE_X), zk_int(sdk, ZK_TERRAIN_NODE_Z),
                                zk_int(sdk, ZK_TERRAIN_NODE_REVISION), cells);
    }

    // The end of a terrain query, where terrainNode() delivers its content. Only a success marks
    // the tile as answered; after any other result the World is told nothing.
    static void terrainAnswer(zk_instance* sdk, int result, int)
    {
        World* world = u(sdk).world();
        if (world && result == ZK_RC_SUCCESS)
            world->terrainTileAnswered(zk_int(sdk, ZK_TERRAIN_TILE_X), zk_int(sdk, ZK_TERRAIN_TILE_Z));
    }

    // The server moves this avatar. The move itself waits for the next Universe::update(), because
    // it may destroy the current World.
    static void teleport(zk_instance* sdk)
    {
        Universe& universe = u(sdk);
        const std::string world = text(sdk, ZK_TELEPORT_WORLD);
        const zk::TeleportLocation location(
            world, {zk_float(sdk, ZK_TELEPORT_X), zk_float(sdk, ZK_TELEPORT_Y), zk_float(sdk, ZK_TELEPORT_Z)},
            {zk_float(sdk, ZK_TELEPORT_PITCH), zk_float(sdk, ZK_TELEPORT_YAW)});
        // Must come before the move: it records the place where the avatar stands now, which is
        // the one to go back to.
        universe.addTeleportHistory();
        // A message that names a world enters it anew, even if it is the current one. With an
        // empty name the avatar is only moved within the current world.
        universe.deferredTeleportToLocation(location, !world.empty());
    }

    // Opens an address sent by the server, on the render thread. The task holds copies of target
    // and address, and does nothing if another World has become current before it runs.
    static void url(zk_instance* sdk)
    {
        Universe& universe = u(sdk);
        World* posted = universe.world();
        if (!posted)
            return;
        const int target = zk_int(sdk, ZK_URL_TARGET);
        const std::string address = text(sdk, ZK_URL);
        posted->runOnRenderThread([&universe, posted, target, address] {
            if (universe.world() != posted)
                return;
            if (target == kUrlTargetOverlay) {
                posted->setWebViewUrl(address);
            } else {
                posted->openServerUrl(address);
            }
        });
    }

    static void terrainNodeChanged(zk_instance* sdk)
    {
        // Another user's edit: the server sends the changed node only when
        // asked, so the terrain asks for the nodes newer than those it holds.
        Universe& universe = u(sdk);
        World* posted = universe.world();
        if (!posted)
            return;
        // Read now and captured by value: when the task runs, the attributes may belong to another
        // message.
        const int tileX = zk_int(sdk, ZK_TERRAIN_TILE_X);
        const int tileZ = zk_int(sdk, ZK_TERRAIN_TILE_Z);
        posted->runOnRenderThread([&universe, posted, tileX, tileZ] {
            if (universe.world() == posted)
                posted->refreshTerrainTile(tileX, tileZ);
        });
    }

    // Someone asks to join this user. The GUI gets the request's id with a name made from the
    // sender's user id, so that the answer can refer to the request.
    static void join(zk_instance* sdk)
    {
        zkgui::get()->joinRequestReceived(
            zk_int(sdk, ZK_JOIN_ID), u(sdk).shownNames_->inUniverse(zk_int(sdk, ZK_USER_ID), text(sdk, ZK_JOIN_NAME)));
    }

    // Only reports the invitation and the place it leads to. Nothing is entered and no history is
    // added here.
    static void invite(zk_instance* sdk)
    {
        const zk::TeleportLocation location(
            text(sdk, ZK_INVITE_WORLD),
            {zk_float(sdk, ZK_INVITE_X), zk_float(sdk, ZK_INVITE_Y), zk_float(sdk, ZK_INVITE_Z)},
            {zk_float(sdk, ZK_INVITE_PITCH), zk_float(sdk, ZK_INVITE_YAW)});
        const std::string name = u(sdk).shownNames_->inUniverse(zk_int(sdk, ZK_INVITE_USER_ID),
                                                                text(sdk, ZK_INVITE_NAME));
        zkgui::get()->invitationReceived(zk_int(sdk, ZK_INVITE_ID), name, location);
    }

    // Collects one entry per event. The list is complete when the callback of the request arrives,
    // and then myPermissions() or the completion of Universe::getAllPermissions takes it and
    // empties it.
    static void permission(zk_instance* sdk)
    {
        u(sdk).permissions_.push_back({zk_int(sdk, ZK_PERMISSION_USER_ID), text(sdk, ZK_PERMISSION_NAME)});
    }

    // ---- callbacks ----

    // The world server's answers to the building tools' add, change and delete.
    static void objectCallback(zk_instance* sdk, int result, int reference)
    {
        World* world = u(sdk).world();
        BuildManager* building = world ? world->buildManager() : nullptr;
        if (!building)
            return;
        const int objectId = zk_int(sdk, ZK_OBJECT_ID);
        // One function is registered for three callbacks, so the session is asked which of them is
        // running.
        switch (zk_int(sdk, ZK_CURRENT_CALLBACK)) {
        case ZK_CALLBACK_OBJECT_ADD:
            // Only an add passes the reference on, to match the answer with the request. A change
            // or delete is matched by the id of the object, which existed before.
            building->objectAddCallback(result, reference, objectId, *world);
            break;
        case ZK_CALLBACK_OBJECT_CHANGE:
            building->objectChangeCallback(result, objectId, *world);
            break;
        case ZK_CALLBACK_OBJECT_DELETE:
            building->objectDeleteCallback(result, objectId, *world);
            break;
        default:
            break;
        }
    }
    static void friendAdd(zk_instance*, int result, int) { GUI_FriendAddCallback(result); }
    // Passes the friend's id along with the result, so that the GUI knows which entry the answer
    // is about; friendAdd has the result alone.
    static void friendDelete(zk_instance* sdk, int result, int)
    {
        GUI_FriendDeleteCallback(result, zk_int(sdk, ZK_FRIEND_ID));
    }
    static void call(Universe::Completion& completion, int result)
    {
        // A copy: the completion may store a new one while it runs.
        if (const Universe::Completion call = completion)
            call(result);
    }
    // These three run the completion stored last, and it stays stored afterwards. Completions
    // found by reference are different: they are taken out and run once.
    static void login(zk_instance* sdk, int result, int) { call(u(sdk).loginCompletion_, result); }
    static void enter(zk_instance* sdk, int result, int) { call(u(sdk).enterCompletion_, result); }
    static void connect(zk_instance* sdk, int result, int) { call(u(sdk).connectCompletion_, result); }

    // The answers name whom they came from as the lists and the requests
    // do: numbered by the user id the request went to. An answer to a
    // request the client does not know names by the same rules with no
    // user id (ShownNames::inUniverse): a name they number shows "(#?)".
    static void joinAnswer(zk_instance* sdk, int result, int reference)
    {
        Universe& universe = u(sdk);
        // answeredBy() removes the entry it finds, so it is asked once, before the result is
        // looked at. Declined and timed-out requests lose their entry in this way too.
        const std::string name = universe.shownNames_->inUniverse(universe.answeredBy(reference),
                                                                  text(sdk, ZK_JOIN_NAME));
        if (result == ZK_RC_JOIN_DECLINED) {
            zkgui::get()->joinDeclined(name);
        } else if (result == ZK_RC_TIMEOUT) {
            zkgui::get()->joinTimedOut(name);
        } else if (result != 0) {
            GUI_ShowError(result);
        } else {
            const zk::TeleportLocation location(
                text(sdk, ZK_JOIN_WORLD),
                {zk_float(sdk, ZK_JOIN_X), zk_float(sdk, ZK_JOIN_Y), zk_float(sdk, ZK_JOIN_Z)},
                {zk_float(sdk, ZK_JOIN_PITCH), zk_float(sdk, ZK_JOIN_YAW)});
            // The present place goes into the history first. The move is deferred without forcing
            // an entry, so joining someone in the current world just moves the avatar.
            universe.addTeleportHistory();
            universe.deferredTeleportToLocation(location);
        }
    }

    // Reports each result, success included, to the one GUI call; nothing here moves the avatar.
    static void inviteAnswer(zk_instance* sdk, int result, int reference)
    {
        Universe& universe = u(sdk);
        zkgui::get()->invitationResult(
            result, universe.shownNames_->inUniverse(universe.answeredBy(reference), text(sdk, ZK_INVITE_NAME)));
    }

    // For requests made through Universe::registerCallback. A reference that no longer waits, say
    // after a disconnect, is ignored.
    static void byReference(zk_instance* sdk, int result, int reference) { u(sdk).completeRequest(reference, result); }

    // Turns the entries collected by permission() into this user's own list of names, replacing
    // the old one.
    static void myPermissions(zk_instance* sdk, int, int)
    {
        Universe& universe = u(sdk);
        universe.worldPermissions_.clear();
        // An entry applies with user id 0 or with the user's own. For user 42, entries for 0, 42
        // and 7 leave the first two names. The World is given all three entries, not this
        // shortened list.
        for (const zk::Permission& entry : universe.permissions_)
            if (entry.userId == 0 || entry.userId == universe.userId())
                universe.worldPermissions_.push_back(entry.name);
        // The world's input and building tools check them.
        if (World* world = universe.world())
            world->setPermissions(universe.permissions_);
        // Emptied last, after the World has had the entries, so that the next list does not begin
        // with these.
        universe.permissions_.clear();
    }
};

// Connects each event and callback of the session with its function. The constructor calls it
// after setting the user data, which every handler that calls u() needs.
void Universe::registerHandlers()
{
    const struct {
        int event;
        zk_event_handler handler;
    } events[] = {
        {ZK_EVENT_CHAT, SdkEvents::chat},
        {ZK_EVENT_AVATAR_ADD, SdkEvents::avatarAdd},
        {ZK_EVENT_AVATAR_CHANGE, SdkEvents::avatarChange},
        {ZK_EVENT_AVATAR_DELETE, SdkEvents::avatarDelete},
        {ZK_EVENT_OBJECT, SdkEvents::object},
        {ZK_EVENT_OBJECT_CHANGE, SdkEvents::objectChange},
        {ZK_EVENT_OBJECT_DELETE, SdkEvents::objectDelete},
        {ZK_EVENT_OBJECT_CLICK, SdkEvents::objectClick},
        {ZK_EVENT_WORLD_LIST, SdkEvents::worldList},
        {ZK_EVENT_WORLD_SETTING, SdkEvents::worldSetting},
        {ZK_EVENT_WORLD_SETTINGS_CHANGED, SdkEvents::worldSettingsChanged},
        {ZK_EVENT_FRIEND, SdkEvents::friendItem},
        {ZK_EVENT_WORLD_DISCONNECT, SdkEvents::worldDisconnect},
        {ZK_EVENT_UNIVERSE_DISCONNECT, SdkEvents::universeDisconnect},
        {ZK_EVENT_USER_ATTRIBUTES, SdkEvents::userAttributes},
        {ZK_EVENT_CELL_END, SdkEvents::cellEnd},
        {ZK_EVENT_TERRAIN_NODE, SdkEvents::terrainNode},
        {ZK_EVENT_TELEPORT, SdkEvents::teleport},
        {ZK_EVENT_URL, SdkEvents::url},
        {ZK_EVENT_OBJECT_BUMP_BEGIN, SdkEvents::bumpBegin},
        {ZK_EVENT_OBJECT_BUMP_END, SdkEvents::bumpEnd},
        {ZK_EVENT_TERRAIN_NODE_CHANGED, SdkEvents::terrainNodeChanged},
        {ZK_EVENT_JOIN, SdkEvents::join},
        {ZK_EVENT_INVITE, SdkEvents::invite},
        {ZK_EVENT_PERMISSION, SdkEvents::permission},
    };
    for (const auto& entry : events)
        zk_event_set(sdk_, entry.event, entry.handler);

    const struct {
        int callback;
        zk_callback_handler handler;
    } callbacks[] = {
        {ZK_CALLBACK_OBJECT_ADD, SdkEvents::objectCallback},
        {ZK_CALLBACK_OBJECT_CHANGE, SdkEvents::objectCallback},
        {ZK_CALLBACK_OBJECT_DELETE, SdkEvents::objectCallback},
        {ZK_CALLBACK_FRIEND_ADD, SdkEvents::friendAdd},
        {ZK_CALLBACK_FRIEND_DELETE, SdkEvents::friendDelete},
        {ZK_CALLBACK_LOGIN, SdkEvents::login},
        {ZK_CALLBACK_ENTER, SdkEvents::enter},
        {ZK_CALLBACK_JOIN, SdkEvents::joinAnswer},
        {ZK_CALLBACK_CONNECT_UNIVERSE, SdkEvents::connect},
        {ZK_CALLBACK_WORLD_PERMISSION_USER_SET, SdkEvents::byReference},
        {ZK_CALLBACK_INVITE, SdkEvents::inviteAnswer},
        {ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY, SdkEvents::myPermissions},
        {ZK_CALLBACK_WORLD_PERMISSIONS_GET_ALL, SdkEvents::byReference},
        {ZK_CALLBACK_TERRAIN_QUERY, SdkEvents::terrainAnswer},
    };
    // A function may stand in the table more than once: objectCallback then asks for the current
    // callback, while byReference goes by the reference number alone.
    for (const auto& entry : callbacks)
        zk_callback_set(sdk_, entry.callback, entry.handler);
}
