#pragma once
// The client's one session with the universe server. It owns the network
// session (on the GLib main loop), connects and logs in, enters worlds and
// owns the current World (entering a world replaces it), carries out
// teleports within and between worlds with a back/forward history, and
// offers friends, chat, permissions and requests by reference number. The
// network's events and callbacks reach it through the handlers of
// SdkEvents.cpp.
//
// Threads: the thread that owns the GLib main context given at construction
// (the main thread): the operations, the network's events and callbacks
// and the update timer all run there. lockConnections guards network calls
// that other threads make.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/Mutex.h"
#include "foundation/TeleportLocation.h"
#include "foundation/names/ShownNames.h"
#include "netsdk/zksdk.h"
#include "world/ObjectData.h"
#include "world/TeleportHistory.h"
#include "world/UniverseSession.h"

class World;

namespace zkdeviceinterface {
class Device;
}
namespace zkgui {
class IGui;
}

class Universe : public ZKMutex, public zk::IUniverseSession {
public:
    using Completion = std::function<void(int result)>;
    using PermissionsCompletion = std::function<void(int result, const std::vector<zk::Permission>&)>;
    // Makes the World of a world entry; tests and the front end may replace it.
    using WorldFactory = std::function<std::unique_ptr<World>(zkgui::IGui* gui, zkdeviceinterface::Device* device)>;

    static constexpr const char* kApplicationName = "Quelora";
    static constexpr const char* kApplicationVersion = "0.4.11";
    static constexpr int kSocksDefaultPort = 1080;
    // What one read of the network brings is handed to the world this many
    // milliseconds at a time (half a frame at 60 Hz), so that a crowd
    // announced at once never holds the main loop past a frame.
    static constexpr int kNetworkSliceMilliseconds = 8;
    // The preference that lets the client enter worlds without TLS.
    static constexpr const char* kAllowInsecureWorldsKey = "allow_insecure_worlds";

    struct Options {
        void* mainContext = nullptr; // GMainContext; null: the default context
        std::string universeCaPem;   // empty: the SDK's built-in chain
        std::string worldCaPem;
        WorldFactory worldFactory; // empty: a plain World
    };

    // The process's session on the default main context, made on first use
    // (on the main thread, before any other thread uses it).
    static Universe& instance();

    explicit Universe(const Options& options);
    ~Universe();
    Universe(const Universe&) = delete;
    Universe& operator=(const Universe&) = delete;

    void lockConnections() override { lock(); }
    void unlockConnections() override { unlock(); }
    zk::AddressGate& addressGate() override { return addressGate_; }

    void connect(const std::string& host, int port, Completion completion);
    void reconnect(Completion completion);
    void login(const std::string& name, const std::string& password, Completion completion);
    void relogin(Completion completion);
    void enterWorld(const std::string& name, zkdeviceinterface::Device* device, Completion completion);
    void enterWorldAtEntryPoint(const std::string& name, zkdeviceinterface::Device* device, Completion completion);
    void reenterWorld(Completion completion);

    // The update timer: a deferred teleport, then the network once.
    void update();

    void teleportToLocation(const zk::TeleportLocation& location, bool forceEnter = false);
    // Carried out by the next update; a newer one replaces it.
    void deferredTeleportToLocation(const zk::TeleportLocation& location, bool forceEnter = false);
    void addTeleportHistory() override;
    // An object action's teleport: deferred, never forcing a new entry.
    void deferredTeleport(const zk::TeleportLocation& location) override { deferredTeleportToLocation(location); }
    // The current world with the avatar's feet and view rotation: warping to
    // it puts the avatar exactly where it stands.
    zk::TeleportLocation currentLocation() const;
    void teleportBack();
    void teleportForward();

    int refreshFriends();
    int addFriend(const std::string& name);
    int deleteFriend(int friendId);
    int say(const std::string& text);
    // Asks to join the user, or invites him to `here`. His answer's notice
    // shows his name by the user id asked (answeredBy), as the lists do.
    int join(int userId);
    int invite(int userId, const zk::TeleportLocation& here);

    // Keeps the completion under the next reference number and hands that
    // number to the network for the next request. Returns the reference.
    int registerCallback(Completion completion);
    void getAllPermissions(PermissionsCompletion completion);
    void setPermission(const std::string& name, int userId, bool enable, Completion completion);

    World* world() const { return world_.get(); }
    zk_instance* sdkInstance() const { return sdk_; }
    int userId() const { return userId_; }
    const std::string& userName() const { return userName_; }
    // How other users' names show in this session: the people of the
    // current world and the friend list as the network reports them, the
    // user himself among them. Its worlds and the front end ask it.
    const std::shared_ptr<zk::ShownNames>& shownNames() const { return shownNames_; }
    const zk::TeleportHistory& teleportHistory() const { return history_; }
    bool hasDeferredTeleport() const { return deferredTeleport_.has_value(); }
    // The own permissions of the current world, from the last entry.
    const std::vector<std::string>& worldPermissions() const { return worldPermissions_; }
    // Where the network's avatar reports go: the installed receiver, or
    // without one the current world (null while there is none).
    void setRemoteAvatars(zk::IRemoteAvatars* avatars) { avatars_ = avatars; }
    zk::IRemoteAvatars* remoteAvatars() const;

private:
    friend struct SdkEvents;

    struct DeferredTeleport {
        zk::TeleportLocation location;
        bool forceEnter = false;
    };

    void registerHandlers();
    void handleEnterResult(int result, const Completion& completion);
    void placeAvatar(World& world, const zk::TeleportLocation& location);
    // Calls the completion registered under the reference, once.
    void completeRequest(int reference, int result);
    // A request that failed at once completes its caller now.
    void finishRequest(int reference, int result);
    // Every request still waiting completes with `result`: the connection
    // it went over is gone, and nothing will answer it.
    void failWaitingRequests(int result);
    // Sends a join request or an invitation to `userId` (`send`, its
    // result) under a reference of its own, kept for answeredBy until the
    // answer comes (or dropped when the request was not sent).
    int askUser(int userId, const std::function<int()>& send);
    int answeredBy(int reference);
    void replaceWorld(std::unique_ptr<World> next);

    // Outlives every world the session enters, so re-entering gives no
    // openings back.
    zk::AddressGate addressGate_;
    std::shared_ptr<zk::ShownNames> shownNames_ = std::make_shared<zk::ShownNames>();
    Completion connectCompletion_;
    Completion loginCompletion_;
    Completion enterCompletion_;
    std::vector<zk::ObjectData> pendingCellObjects_;
    std::optional<DeferredTeleport> deferredTeleport_;
    std::vector<zk::Permission> permissions_;
    std::vector<std::string> worldPermissions_;
    std::map<int, Completion> requestCallbacks_;
    // The user each join request and invitation went to, by the reference
    // it went under: the answer names him, but not by his user id.
    std::map<int, int> askedUsers_;
    int nextRequestReference_ = 1;
    zk_net_config netConfig_{};
    zk_instance* sdk_ = nullptr;
    std::string userName_;
    int userId_ = 0;
    std::unique_ptr<World> world_;
    std::string password_;
    std::string host_;
    int port_ = 0;
    zk::TeleportHistory history_;
    zk::IRemoteAvatars* avatars_ = nullptr;
    WorldFactory worldFactory_;
};
