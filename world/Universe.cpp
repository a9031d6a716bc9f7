/*
 * Runs one network session and the World it is in: connecting, logging in, entering worlds,
 * teleports with their history, friends, and requests answered later. Connect, login and enter
 * each store one completion, which runs when the answer comes, or at once if the call itself
 * fails. Other requests carry a number, under which their completion or the user asked is kept
 * until the answer. Entering destroys the old World before the next is made, and a teleport asked
 * for by a handler is kept until update() carries it out.
 */
#include "world/Universe.h"

#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "objects/physics/Physics.h"
#include "world/GuiBridge.h"
#include "world/ObjectStreaming.h"
#include "world/World.h"

namespace {

// Values of zk_world_tls_state as handleEnterResult() reads them: only 2 counts as secure, and -1
// means there is no world connection to judge.
constexpr int kTlsEstablished = 2;
constexpr int kNoWorldConnection = -1;
constexpr int kProxyTypeNone = 0;
constexpr int kProxyTypeSocks4 = 1;

// Changes the letters A to Z only and leaves all other bytes alone, whatever the locale, so
// "SOCKS4a" matches "socks4a" everywhere.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void systemChat(zk::ClientSender sender, const std::string& text)
{
    GUI_ClientChat(sender, text, 255, 0, 0, true, true, CHAT_ICON_SYSTEM);
}

// The network library's lines join the program's log at their own levels.
static_assert(ZK_LOG_DEBUG == static_cast<int>(zk::log::Level::Debug) &&
              ZK_LOG_INFO == static_cast<int>(zk::log::Level::Info) &&
              ZK_LOG_WARNING == static_cast<int>(zk::log::Level::Warning) &&
              ZK_LOG_ERROR == static_cast<int>(zk::log::Level::Error));
// A level outside the known range is logged as an error, so the cast never makes a Level that does
// not exist. The line is an argument to "%s", so percent signs in it are not read as a format.
void logNetworkLine(int level, const char* line, void* /*context*/)
{
    const bool known = level >= ZK_LOG_DEBUG && level <= ZK_LOG_ERROR;
    zk::log::write(known ? static_cast<zk::log::Level>(level) : zk::log::Level::Error, "%s", line);
}

// Calls a copy: the completion may replace the stored one while it runs.
void callCopy(const Universe::Completion& completion, int result)
{
    if (const Universe::Completion copy = completion)
        copy(result);
}

} // namespace

Universe& Universe::instance()
{
    // Never destroyed: the session, its World and the network live until
    // the process ends, and nothing of them runs after other statics of
    // the program are gone.
    alignas(Universe) static unsigned char storage[sizeof(Universe)];
    // A function's static is initialised once, even if several threads arrive together. The
    // placement new puts the object into plain storage, for which no destructor is registered.
    static Universe* const universe = ::new (static_cast<void*>(storage)) Universe(Options{});
    return *universe;
}

// Sets up the library, then the session, then the certificates and names, and the handlers last.
Universe::Universe(const Options& options) : worldFactory_(options.worldFactory)
{
    zk_init(ZK_SDK_VERSION);
    zk_log_handler_set(logNetworkLine, nullptr);
    zk_glib_init(&netConfig_, options.mainContext);
    zk_glib_slice_set(kNetworkSliceMilliseconds);
    sdk_ = zk_create(&netConfig_);
    if (!sdk_) {
        LOG_ERROR("Universe: the network session could not be made\n");
        return;
    }
    // A certificate that cannot be used is logged and the construction goes on.
    if (!options.universeCaPem.empty() && zk_universe_ca_set(sdk_, options.universeCaPem.c_str()) != 0)
        LOG_ERROR("Universe: the universe CA holds no usable certificate\n");
    if (!options.worldCaPem.empty() && zk_world_ca_set(sdk_, options.worldCaPem.c_str()) != 0)
        LOG_ERROR("Universe: the world CA holds no usable certificate\n");
    zk_string_set(sdk_, ZK_APPLICATION_NAME, kApplicationName);
    zk_string_set(sdk_, ZK_APPLICATION_VERSION, kApplicationVersion);
    // The handlers find their Universe through this pointer, so it is set before they are
    // registered.
    zk_user_data_set(sdk_, this);
    registerHandlers();
}

Universe::~Universe()
{
    // The world uses the network session; it goes first.
    replaceWorld(nullptr);
    zk_destroy(sdk_);
}

// Avatars set explicitly take precedence over the World, which otherwise receives the avatar
// events itself. Null when there is neither.
zk::IRemoteAvatars* Universe::remoteAvatars() const
{
    if (avatars_)
        return avatars_;
    return world_.get();
}

// Takes the old World out of world_ before destroying it, so world_ is null during the teardown. A
// null next just removes the current World.
void Universe::replaceWorld(std::unique_ptr<World> next)
{
    // The old world is no longer current while it dies: the tasks it runs
    // during its teardown see that and leave it alone.
    std::unique_ptr<World> old = std::move(world_);
    old.reset();
    world_ = std::move(next);
}

// Reads the proxy settings afresh on each call, so a change in the configuration takes effect with
// the next connect.
void Universe::connect(const std::string& host, int port, Completion completion)
{
    connectCompletion_ = std::move(completion);
    host_ = host;
    port_ = port;
    ConfigFile* config = ConfigFile::standardConfig();
    const std::string type = lowerCase(config->getString("proxytype", ""));
    const std::string proxyHost = config->getString("proxyhost", "");
    const int proxyPort = config->getInteger("proxyport", -1);
    zk_string_set(sdk_, ZK_PROXY_HOST, proxyHost.c_str());
    zk_int_set(sdk_, ZK_PROXY_PORT, proxyPort);
    // Both spellings set the same proxy type. A missing port reads as -1 and is then replaced by
    // the SOCKS default; any other type means no proxy, whatever host and port say.
    if (type == "socks4" || type == "socks4a") {
        zk_int_set(sdk_, ZK_PROXY_TYPE, kProxyTypeSocks4);
        if (proxyPort == -1)
            zk_int_set(sdk_, ZK_PROXY_PORT, kSocksDefaultPort);
    } else {
        zk_int_set(sdk_, ZK_PROXY_TYPE, kProxyTypeNone);
    }
    const int result = zk_connect_universe(sdk_, host.c_str(), port);
    // Connecting again closes the old connections, and their requests with them.
    failWaitingRequests(ZK_RC_CONNECTION_ERROR);
    // A call that fails at once gets no callback, so the completion is run here with the error.
    if (result != 0)
        callCopy(connectCompletion_, result);
}

// Passes the stored host and port by reference, so connect() assigns host_ to itself, which
// std::string allows.
void Universe::reconnect(Completion completion)
{
    connect(host_, port_, std::move(completion));
}

// Keeps name and password for relogin(). The caller's completion is wrapped, so that the user id
// and own name are set before it runs and a world entered from it gets the right local user.
void Universe::login(const std::string& name, const std::string& password, Completion completion)
{
    userName_ = name;
    password_ = password;
    loginCompletion_ = [this, completion = std::move(completion)](int result) {
        if (result == 0) {
            userId_ = zk_int(sdk_, ZK_MY_USER_ID);
            shownNames_->setOwnName(userId_, userName_);
            zk_world_list(sdk_, 0);
        }
        if (completion)
            completion(result);
    };
    const int result = zk_login(sdk_, name.c_str(), password.c_str(), "");
    if (result != 0)
        callCopy(loginCompletion_, result);
}

void Universe::relogin(Completion completion)
{
    login(userName_, password_, std::move(completion));
}

// The order matters: leave, fail the waiting requests, empty the collected lists, destroy the old
// World, and only then build and equip the next. The enter is sent last, when the new World can
// already receive the events that follow.
void Universe::enterWorld(const std::string& name, zkdeviceinterface::Device* device, Completion completion)
{
    zk_leave(sdk_);
    failWaitingRequests(ZK_RC_NOT_IN_WORLD);
    LOG_DEBUG("Resetting world...");
    // Cell answers of the world left must never be made in the next one.
    pendingCellObjects_.clear();
    permissions_.clear();
    worldPermissions_.clear();
    replaceWorld(nullptr);
    std::unique_ptr<World> next = worldFactory_ ? worldFactory_(zkgui::get(), device)
                                                : std::make_unique<World>(zkgui::get(), device);
    // Its server sends the settings after the enter, perhaps after the
    // first objects.
    next->awaitServerSettings();
    next->setNetworkSession(sdk_);
    next->setUniverseSession(this);
    next->setObjectStoreFactory(zk::WorldProperty::sdkFactory());
    next->setLocalUser(userId_, userName_);
    shownNames_->clearWorld();
    next->setShownNames(shownNames_);
    replaceWorld(std::move(next));
    world_->reset();
    world_->setName(name);
    zk_friends_get(sdk_);
    GUI_ClearAvatars();
    // Stored before zk_enter is called, so that an answer finds it. It runs through
    // handleEnterResult(), which may turn a success into an error.
    enterCompletion_ = [this, completion = std::move(completion)](int result) {
        handleEnterResult(result, completion);
    };
    const int result = zk_enter(sdk_, name.c_str());
    if (result != 0)
        callCopy(enterCompletion_, result);
}

// Decides whether an entered world is kept. The caller's completion runs last, with the final
// result.
void Universe::handleEnterResult(int result, const Completion& completion)
{
    if (result != 0) {
        systemChat(zk::ClientSender::Error, "Could not enter world (error " + std::to_string(result) + ")");
    } else if (zk_world_tls_state(sdk_) != kNoWorldConnection) {
        const bool secure = zk_world_tls_state(sdk_) == kTlsEstablished;
        const bool allowInsecure = ConfigFile::standardConfig()->getBool(kAllowInsecureWorldsKey, false);
        if (!secure && !allowInsecure) {
            // A world without TLS could be anyone on the path; leave it
            // unless the user allowed such worlds.
            zk_leave(sdk_);
            failWaitingRequests(ZK_RC_NOT_IN_WORLD);
            pendingCellObjects_.clear();
            systemChat(zk::ClientSender::Error, "This world does not use a secure connection and was not entered.");
            // The completion must see a failure: the server accepted the enter, but the world has
            // been left again.
            result = ZK_RC_TLS_ERROR;
        } else {
            // Starts from an empty list, which the permission events fill before myPermissions()
            // reads it.
            permissions_.clear();
            zk_world_permissions_get_my(sdk_);
            if (world_) {
                world_->worldHasConnected();
                // The first cells are asked for now, not at the next tick
                // of the update timer.
                world_->checkQueries(sdk_);
            }
            if (!secure)
                systemChat(zk::ClientSender::Warning,
                           "This world is not using a secure connection, this may not be supported in "
                           "future versions of Quelora.");
        }
    }
    if (completion)
        completion(result);
}

// The World is told to go to the entry point only after a successful enter, and before the
// caller's completion runs.
void Universe::enterWorldAtEntryPoint(const std::string& name, zkdeviceinterface::Device* device, Completion completion)
{
    enterWorld(name, device, [this, completion = std::move(completion)](int result) {
        if (result == 0 && world_)
            world_->teleportToEntryPointWhenKnown();
        if (completion)
            completion(result);
    });
}

void Universe::reenterWorld(Completion completion)
{
    if (!world_)
        return;
    // Taken before enterWorld() destroys the World it describes. The lambda holds its own copy,
    // since the enter may be answered long after this returns.
    const zk::TeleportLocation here = currentLocation();
    enterWorld(here.world, world_->getGraphicsDevice(), [this, here, completion = std::move(completion)](int result) {
        if (world_)
            placeAvatar(*world_, here);
        if (completion)
            completion(result);
    });
}

void Universe::update()
{
    if (deferredTeleport_) {
        // Taken out and reset before it runs, so that a teleport deferred meanwhile is kept for
        // the next update and not wiped.
        const DeferredTeleport teleport = std::move(*deferredTeleport_);
        deferredTeleport_.reset();
        teleportToLocation(teleport.location, teleport.forceEnter);
    }
    zk_wait(sdk_, 0);
}

// A location without a position means the entry point. Otherwise the avatar is warped first and
// then turned; rotation holds pitch in x and yaw in y.
void Universe::placeAvatar(World& world, const zk::TeleportLocation& location)
{
    if (!location.hasPosition) {
        world.teleportToEntryPointWhenKnown();
        return;
    }
    world.warpAvatar(location.position, location.altitude);
    world.setViewRotation(location.rotation.x, location.rotation.y);
}

void Universe::teleportToLocation(const zk::TeleportLocation& location, bool forceEnter)
{
    // An empty world name means the current one. The string is a copy, so it stays usable when
    // enterWorld() destroys the World it came from.
    const std::string name = location.world.empty() && world_ ? world_->getName() : location.world;
    // In the current world the avatar is just moved, unless forceEnter asks for a new entry.
    // Without a World and without a name, nothing happens.
    if (world_ && name == world_->getName() && !forceEnter) {
        placeAvatar(*world_, location);
        return;
    }
    if (name.empty())
        return;
    zkdeviceinterface::Device* device = world_ ? world_->getGraphicsDevice() : nullptr;
    enterWorld(name, device, [this, location](int) {
        if (world_)
            placeAvatar(*world_, location);
    });
}

// Keeps one teleport only: a second one before the next update() replaces the first.
void Universe::deferredTeleportToLocation(const zk::TeleportLocation& location, bool forceEnter)
{
    deferredTeleport_ = DeferredTeleport{location, forceEnter};
}

zk::TeleportLocation Universe::currentLocation() const
{
    if (!world_)
        return zk::TeleportLocation();
    // The feet are worked out from the eye, one eye height lower; if there is physics, its own
    // position is used instead.
    glm::vec3 feet = glm::vec3(world_->eyePosition()) - glm::vec3(0.0f, float(World::kEyeHeight), 0.0f);
    if (Physics* physics = world_->getPhysics())
        feet = physics->getPositionInternal();
    return zk::TeleportLocation(world_->getName(), feet, glm::vec2(world_->pitch(), world_->yaw()));
}

void Universe::addTeleportHistory()
{
    history_.add(currentLocation());
    GUI_ActivateTeleportMenus(history_.canGoBack(), history_.canGoForward());
}

// With B and A behind and the avatar at C, this goes to B, leaves A behind and puts C in front.
// The menus are refreshed afterwards, since either list may have become empty or filled.
void Universe::teleportBack()
{
    const zk::TeleportLocation location = history_.back(currentLocation());
    teleportToLocation(location);
    GUI_ActivateTeleportMenus(history_.canGoBack(), history_.canGoForward());
}

void Universe::teleportForward()
{
    const zk::TeleportLocation location = history_.forward(currentLocation());
    teleportToLocation(location);
    GUI_ActivateTeleportMenus(history_.canGoBack(), history_.canGoForward());
}

int Universe::refreshFriends()
{
    return zk_friends_get(sdk_);
}

int Universe::addFriend(const std::string& name)
{
    return zk_friend_add_by_name(sdk_, name.c_str());
}

int Universe::deleteFriend(int friendId)
{
    return zk_friend_delete(sdk_, friendId);
}

int Universe::say(const std::string& text)
{
    return zk_say(sdk_, text.c_str());
}

int Universe::join(int userId)
{
    return askUser(userId, [&] { return zk_join(sdk_, userId); });
}

int Universe::invite(int userId, const zk::TeleportLocation& here)
{
    // The call is given yaw before pitch, so y is passed before x.
    return askUser(userId, [&] {
        return zk_invite(sdk_, userId, here.world.c_str(), here.position.x, here.position.y, here.position.z,
                         here.rotation.y, here.rotation.x);
    });
}

// Numbers the request, remembers whom it went to, then sends it. The entry is made before sending,
// so the answer can find it. The counter is shared with registerCallback(), so the two kinds never
// use the same number.
int Universe::askUser(int userId, const std::function<int()>& send)
{
    const int reference = nextRequestReference_++;
    zk_int_set(sdk_, ZK_REFERENCE_NUMBER, reference);
    askedUsers_[reference] = userId;
    const int result = send();
    // A request that was not sent gets no answer to take its entry.
    if (result != 0)
        askedUsers_.erase(reference);
    return result;
}

// Gives the user a request went to and forgets it: a second call with the same reference returns
// 0, as does an unknown one.
int Universe::answeredBy(int reference)
{
    const auto asked = askedUsers_.find(reference);
    if (asked == askedUsers_.end())
        return 0;
    const int userId = asked->second;
    askedUsers_.erase(asked);
    return userId;
}

// Must come directly before the request it belongs to, because the number is set on the session
// for the next call.
int Universe::registerCallback(Completion completion)
{
    const int reference = nextRequestReference_++;
    zk_int_set(sdk_, ZK_REFERENCE_NUMBER, reference);
    requestCallbacks_[reference] = std::move(completion);
    return reference;
}

void Universe::completeRequest(int reference, int result)
{
    const auto found = requestCallbacks_.find(reference);
    if (found == requestCallbacks_.end())
        return;
    // Taken out of the map before it runs, so the completion may register new requests and cannot
    // run twice for one reference.
    const Completion completion = std::move(found->second);
    requestCallbacks_.erase(found);
    if (completion)
        completion(result);
}

// Only a request that failed at once is completed here; one that was sent waits for its callback.
void Universe::finishRequest(int reference, int result)
{
    if (result != 0)
        completeRequest(reference, result);
}

void Universe::failWaitingRequests(int result)
{
    // A completion may send a new request: only those waiting now fail.
    std::map<int, Completion> waiting = std::move(requestCallbacks_);
    requestCallbacks_.clear();
    for (auto& [reference, completion] : waiting)
        if (completion)
            completion(result);
}

// The entries gather in permissions_ through the permission events. When the callback comes they
// are moved out and the list is emptied, on an error too, before the caller sees them.
void Universe::getAllPermissions(PermissionsCompletion completion)
{
    const int reference = registerCallback([this, completion = std::move(completion)](int result) {
        if (result != 0)
            GUI_ShowError(result);
        const std::vector<zk::Permission> entries = std::move(permissions_);
        permissions_.clear();
        if (completion)
            completion(result, entries);
    });
    finishRequest(reference, zk_world_permissions_get_all(sdk_));
}

void Universe::setPermission(const std::string& name, int userId, bool enable, Completion completion)
{
    const int reference = registerCallback(std::move(completion));
    finishRequest(reference, zk_world_permission_user_set(sdk_, name.c_str(), userId, enable ? 1 : 0));
}
