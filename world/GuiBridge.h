#pragma once
// The one road from the world logic to the user interface: the interface
// zkgui::IGui that a front end implements and installs once at start-up,
// and the GUI_ functions that the world logic calls. The world never names
// a window or a toolkit class.
//
// Every GUI_ function forwards to the installed interface (zkgui::get()),
// so the front end implements a single interface and tests install a
// recording double. Until a front end installs one, a silent interface
// answers (no view, chat lines dropped).
//
// Threads: install() on the main thread before any world exists. The
// operations run on the calling thread: GUI_AddChat from any thread (object
// actions run on loader threads), everything else on the main thread, which
// also runs every frame on this platform. Implementations hand work to
// their toolkit's thread themselves.

#include <string>
#include <utility>

#include "foundation/TeleportLocation.h"
#include "foundation/names/ChatSenders.h"

namespace zk {

class IObjectProperties;

// One user's account attributes as the universe server sends them.
struct UserAttributes {
    int userId = 0;
    std::string name;
    std::string email;
    int registrationTime = 0; // seconds since 1970 UTC
    int lastLoginTime = 0;
    int onlineTime = 0; // seconds
};

} // namespace zk

// The kind of a chat line (a front end may show it as an icon).
enum ChatIcon : int {
    CHAT_ICON_PLAIN = 0,  // users' chat, the welcome line, entry failures
    CHAT_ICON_OBJECT = 2, // what objects say through their action text
    CHAT_ICON_SYSTEM = 3, // "Error", "Warning" and "System" lines
};

namespace zkgui {

class IGui {
public:
    virtual ~IGui() = default;

    // --- the session's notices (universe session and world) ---
    // Their names come as the session shows them (zk::ShownNames: what
    // draws nothing as marks, and the user's number where needed).
    virtual void joinRequestReceived(int requestId, const std::string& name) = 0;
    virtual void joinDeclined(const std::string& name) = 0;
    virtual void joinTimedOut(const std::string& name) = 0;
    virtual void invitationReceived(int requestId, const std::string& name, const zk::TeleportLocation& location) = 0;
    virtual void invitationResult(int result, const std::string& name) = 0;
    virtual void worldDisconnected(int reason) = 0;
    virtual void universeDisconnected(int reason) = 0;
    // Before the welcome line each time a world's settings are applied.
    virtual void addChatSeparator() = 0;
    // The graphics view's size in pixels (width, height); 0, 0 without a view.
    virtual std::pair<int, int> getViewDimensions() const = 0;
    virtual void setVisibilityOverride(int) {}
    virtual void setAllowDebugMenu(bool) {}
    virtual void userAttributesReceived(const zk::UserAttributes&) {}

    // --- what the GUI_ functions forward (same arguments) ---
    // showName: the line shows "name:" and a tab before the text; without
    // it a line with a name is an action line (the name and a tab before
    // the text, no colon), and a line without one shows its text alone.
    // The name comes shown, once, where it entered the client: a user's as
    // the session shows it (zk::ShownNames), an object's as zk::shownName
    // shows it, a world's console line's as zk::consoleSender shows it (its
    // name, its console tag and whose session sent it), the client's own
    // senders as badges (zk::clientSender, through GUI_ClientChat); its
    // badges are drawn as badges and it is never shown again. The text is
    // a stranger's as sent: the GUI shows it as one line
    // (zk::oneLineText); the tab is its own. The colour and the effects
    // are the text's: the sender shows in the chat's own.
    // linksShown: the addresses in the line may show as links (the world
    // let them pass its link limit, zk::AddressGate); otherwise the whole
    // line, name included, is plain text.
    virtual void addChat(const char* name, const char* text, int red, int green, int blue, bool bold, bool italic,
                         bool showName, ChatIcon icon, bool linksShown = false) = 0;
    // The lists' names come as sent (their actions use them); a front end
    // shows the friends' and the users' as the session's zk::ShownNames
    // does, world names as zk::shownName does.
    virtual void worldList(const char* name, int users, unsigned char state) = 0;
    virtual void friendItem(const char* name, int online, int id) = 0;
    virtual void friendAddResult(int result) = 0;
    virtual void friendDeleteResult(int result, int id) = 0;
    virtual void avatarAdd(int session, int userId, const char* name, const char* info1, const char* info2) = 0;
    virtual void avatarDelete(int session) = 0;
    virtual void clearAvatars() = 0;
    virtual void setNumDownloads(int count) = 0;
    virtual void fps(int frames) = 0;
    virtual void userAttributes(const zk::UserAttributes& attributes) = 0;
    virtual void openUrl(const std::string& url) = 0;
    virtual void activateTeleportMenus(bool back, bool forward) = 0;
    virtual void beginBuildMode() = 0;
    virtual void endBuildMode() = 0;
    // Not owned by the caller; null while the front end has no build window.
    virtual zk::IObjectProperties* getObjectProperties() = 0;
};

// Answers while no front end is installed: no view, nothing shown. Also
// the base of front ends that show only a part (benchmarks, tools).
class SilentGui : public IGui {
public:
    void joinRequestReceived(int, const std::string&) override {}
    void joinDeclined(const std::string&) override {}
    void joinTimedOut(const std::string&) override {}
    void invitationReceived(int, const std::string&, const zk::TeleportLocation&) override {}
    void invitationResult(int, const std::string&) override {}
    void worldDisconnected(int) override {}
    void universeDisconnected(int) override {}
    void addChatSeparator() override {}
    std::pair<int, int> getViewDimensions() const override { return {0, 0}; }
    void addChat(const char*, const char*, int, int, int, bool, bool, bool, ChatIcon, bool) override {}
    void worldList(const char*, int, unsigned char) override {}
    void friendItem(const char*, int, int) override {}
    void friendAddResult(int) override {}
    void friendDeleteResult(int, int) override {}
    void avatarAdd(int, int, const char*, const char*, const char*) override {}
    void avatarDelete(int) override {}
    void clearAvatars() override {}
    void setNumDownloads(int) override {}
    void fps(int) override {}
    void userAttributes(const zk::UserAttributes&) override {}
    void openUrl(const std::string&) override {}
    void activateTeleportMenus(bool, bool) override {}
    void beginBuildMode() override {}
    void endBuildMode() override {}
    zk::IObjectProperties* getObjectProperties() override { return nullptr; }
};

// The installed interface, or the silent one; never null.
IGui* get();
// Installs the front end's interface (null reinstates the silent one). The
// interface must outlive every caller; the front end keeps it for the
// whole process.
void install(IGui* gui);

} // namespace zkgui

// The GUI_ functions of the world logic; each forwards to zkgui::get().
void GUI_AddChat(const char* name, const char* text, int red, int green, int blue, bool bold, bool italic,
                 bool showName, ChatIcon icon, bool linksShown = false);
// A line of the client's own, from `sender` (drawn as a badge, so that no
// name a stranger takes reads as it), always showing its sender.
void GUI_ClientChat(zk::ClientSender sender, const std::string& text, int red, int green, int blue, bool bold,
                    bool italic, ChatIcon icon, bool linksShown = false);
// Prints "Error: <code>" in the log, then the chat line from
// "Error" with the code as its text, in red.
void GUI_ShowError(int code);
void GUI_WorldList(const char* name, int users, unsigned char state);
void GUI_Friend(const char* name, int online, int id);
void GUI_FriendAddCallback(int result);
void GUI_FriendDeleteCallback(int result, int id);
void GUI_AvatarAdd(int session, int userId, const char* name, const char* info1, const char* info2);
void GUI_AvatarDelete(int session);
void GUI_ClearAvatars();
void GUI_SetNumDownloads(int count);
void GUI_Fps(int frames);
void GUI_UserAttributes(int userId, const std::string& name, const std::string& email, int registrationTime,
                        int lastLoginTime, int onlineTime);
void GUI_OpenUrl(const std::string& url);
void GUI_ActivateTeleportMenus(bool back, bool forward);
void GUI_BeginBuildMode();
void GUI_EndBuildMode();
zk::IObjectProperties* GUI_GetObjectProperties();
