#pragma once
// The GTK implementation of the world's GUI bridge (zkgui::IGui). It keeps
// the session's lists, the chat text, the status texts and the teleport
// menu state, and shows the lost-connection alerts (and says the loss in
// the status line from then on) and the refusals of requests. The main
// window binds its widgets to what this holds (setWidgets) and is told of
// changes.
//
// Threads: every IGui operation may be called from any thread; each hands
// its work to the main loop (MainThread.h) in call order, so the widgets
// are touched on the main thread only. getViewDimensions and
// getObjectProperties answer at once from values the main thread set.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include <gtk/gtk.h>

#include "frontend/gtk/ChatColours.h"
#include "frontend/gtk/ChatLine.h"
#include "frontend/gtk/ChatRefit.h"
#include "frontend/gtk/ChatRoom.h"
#include "frontend/gtk/ChatScroller.h"
#include "frontend/gtk/MainLoopQueue.h"
#include "frontend/gtk/SessionLists.h"
#include "objects/commands/UrlLauncher.h"
#include "world/GuiBridge.h"

namespace zkfrontend {

class BuildWindow;

class GtkGui final : public zkgui::IGui {
public:
    // Widgets the main window lends; any may be null.
    struct Widgets {
        GtkWindow* parent = nullptr; // alerts are attached to it
        GtkLabel* status = nullptr;
        GtkSpinner* loading = nullptr;
        GtkLabel* fps = nullptr;
    };
    // One alert as it was shown (tests read the last one).
    struct Alert {
        std::string message;
        std::string detail;
        GtkMessageType type = GTK_MESSAGE_INFO;
    };

    // Main thread. `launcher` opens addresses (null: the desktop's opener).
    explicit GtkGui(std::unique_ptr<zkobjects::IUrlLauncher> launcher = nullptr);
    ~GtkGui() override;
    GtkGui(const GtkGui&) = delete;
    GtkGui& operator=(const GtkGui&) = delete;

    // --- main thread ---
    void setWidgets(const Widgets& widgets) { widgets_ = widgets; }
    void setViewDimensions(int width, int height);
    // Called after each change of the lists (to reload list views).
    void setListsChanged(std::function<void()> changed) { listsChanged_ = std::move(changed); }
    // Called after the state the menus follow changed (teleport history).
    void setMenuStateChanged(std::function<void()> changed) { menuStateChanged_ = std::move(changed); }
    // Called with the position text once a second.
    void setPositionSource(std::function<std::string()> source) { positionSource_ = std::move(source); }
    // The build window (not owned; null: none), before any world is made.
    void setBuildWindow(BuildWindow* window);
    // The windows that answer received join requests and invitations; without
    // them the user sees a chat line.
    struct RequestHandlers {
        std::function<void(int requestId, const std::string& name)> join;
        std::function<void(int requestId, const std::string& name, const zk::TeleportLocation& location)> invitation;
    };
    void setRequestHandlers(RequestHandlers handlers) { requests_ = std::move(handlers); }
    // Receives the user's own account attributes (the account window).
    void setUserAttributesHandler(std::function<void(const zk::UserAttributes&)> handler)
    {
        userAttributesHandler_ = std::move(handler);
    }
    GtkTextBuffer* chatBuffer() const { return chat_; }
    // The view that shows the chat: it scrolls to each new line, and its
    // ground decides the colours of the chat's text (ChatColours).
    void setChatView(GtkTextView* view);
    const SessionLists& lists() const { return lists_; }
    // The steps the user list took since last asked (SessionLists).
    std::vector<UserStep> takeUserSteps() { return lists_.takeUserSteps(); }
    // How the session shows other users' names (its zk::ShownNames): the
    // lists show rows so and follow its changes. Main thread.
    void setShownNames(std::shared_ptr<zk::ShownNames> names);
    const std::string& statusText() const { return statusText_; }
    const std::string& fpsText() const { return fpsText_; }
    bool teleportBackEnabled() const { return teleportBack_; }
    bool teleportForwardEnabled() const { return teleportForward_; }
    int alertCount() const { return alertCount_; }
    const Alert& lastAlert() const { return lastAlert_; }
    // Shows a message dialog over the parent window (one "OK"); `dismissed`
    // runs when the user closes it.
    void showAlert(const std::string& message, const std::string& detail, GtkMessageType type,
                   GtkWindow* parent = nullptr, std::function<void()> dismissed = nullptr);
    // A request to add `name` as a friend went out (`sent` 0) or failed at
    // once (its result code): a refusal, now or when the universe answers,
    // is a chat line naming the friend and the reason.
    void friendAddRequested(const std::string& name, int sent);
    // A world was entered: a lost world connection is over.
    void worldEntered();

    // --- zkgui::IGui ---
    // The names come shown (zk::ShownNames), each drawn with its badges.
    void joinRequestReceived(int requestId, const std::string& name) override;
    void joinDeclined(const std::string& name) override;
    void joinTimedOut(const std::string& name) override;
    void invitationReceived(int requestId, const std::string& name, const zk::TeleportLocation& location) override;
    void invitationResult(int result, const std::string& name) override;
    void worldDisconnected(int reason) override;
    void universeDisconnected(int reason) override;
    void addChatSeparator() override {}
    std::pair<int, int> getViewDimensions() const override;
    void addChat(const char* name, const char* text, int red, int green, int blue, bool bold, bool italic,
                 bool showName, ChatIcon icon, bool linksShown = false) override;
    void worldList(const char* name, int users, unsigned char state) override;
    void friendItem(const char* name, int online, int id) override;
    void friendAddResult(int result) override;
    void friendDeleteResult(int, int) override {}
    void avatarAdd(int session, int userId, const char* name, const char* info1, const char* info2) override;
    void avatarDelete(int session) override;
    void clearAvatars() override;
    void setNumDownloads(int count) override;
    void fps(int frames) override;
    void userAttributes(const zk::UserAttributes& attributes) override;
    void openUrl(const std::string& url) override;
    void activateTeleportMenus(bool back, bool forward) override;
    // Show and hide the build window; its properties go to the building tools.
    void beginBuildMode() override;
    void endBuildMode() override;
    zk::IObjectProperties* getObjectProperties() override { return objectProperties_.load(); }

    // Oldest chat lines are dropped beyond this many, so a flood of chat
    // cannot grow the window's text without bound.
    static constexpr int kMaxChatLines = 5000;

    // The texts of the request notices (plain English; no translations yet).
    static std::string invitationText(int result, const std::string& name);
    static std::string friendAddText(int result, const std::string& name);
    // The status line: a lost connection, else what is left to load, else "Ready".
    static std::string statusFor(int downloads, bool worldLost, bool universeLost);

private:
    // Main thread: a line (ChatLine.h) in its style.
    void appendChat(const ChatLine& line, GtkTextTag* style);
    // Main thread: the client's own line about a request, holding a shown
    // name (its badges drawn as badges).
    void appendNotice(const std::string& shown);
    void changed();
    // Main thread: tells the main window the lists changed, if they did.
    void showLists();
    // Main thread: the status line and the loading spinner from the state.
    void showStatus();
    GtkTextTag* styleTag(int red, int green, int blue, bool bold, bool italic);
    // Main thread: the colours of every line and link for the chat's
    // ground, after it changed.
    void recolourChat();
    // Removes a style tag that no line of the chat has any more.
    void dropStyleTagIfUnused(GtkTextTag* tag);
    // Runs the task on the main loop while this object lives.
    void post(std::function<void()> task);

    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<zkobjects::IUrlLauncher> launcher_;
    GtkTextBuffer* chat_ = nullptr; // owned (one reference)
    ChatLineTags lineTags_;         // in chat_'s table
    ChatScroller chatScroller_;
    ChatRoom chatRoom_; // where console lines' names are cut to
    ChatRefit chatRefit_{chat_, lineTags_, chatRoom_};
    // One tag per line style, owned by the buffer's tag table.
    std::map<std::tuple<int, int, int, bool, bool>, GtkTextTag*> styleTags_;
    ChatColours colours_{[this] { recolourChat(); }};
    Widgets widgets_;
    SessionLists lists_;
    std::shared_ptr<zk::ShownNames> names_;
    std::unique_ptr<zk::ShownNames::Listening> listening_;
    std::function<void()> listsChanged_;
    std::function<void()> menuStateChanged_;
    std::function<std::string()> positionSource_;
    BuildWindow* buildWindow_ = nullptr;
    std::atomic<zk::IObjectProperties*> objectProperties_{nullptr};
    RequestHandlers requests_;
    std::function<void(const zk::UserAttributes&)> userAttributesHandler_;
    std::atomic<int> viewWidth_{0};
    std::atomic<int> viewHeight_{0};
    std::string statusText_;
    int downloads_ = 0;
    bool worldLost_ = false;
    bool universeLost_ = false;
    std::deque<std::string> friendRequests_; // names of the adds not answered yet, oldest first
    std::string fpsText_;
    bool teleportBack_ = false;
    bool teleportForward_ = false;
    int alertCount_ = 0;
    Alert lastAlert_;
    bool listsDirty_ = false; // changed since last shown
    bool inSlice_ = false;    // running a slice of posted work
    // Last: goes first, so that no posted work runs on a half-gone object.
    std::unique_ptr<MainLoopQueue> queue_;
};

} // namespace zkfrontend
