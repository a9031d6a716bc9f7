#pragma once
// The client program's windows and session: the login window, the main
// window with the world list, chat and the graphics view, the universe
// session on the GLib loop, the start-world entry, the update (0.1 s) and
// position (0.5 s) timers, and quitting (Control+Q in any window but the
// world's view while it has the keyboard: QuitKey, MainWindow).
//
// Start: the login window shows the host, port and user name (from the
// command line or environment when given, else the preferences) and the
// password kept by the Secret Service or, failing that, a "password" the
// user put in the preferences; where no Secret Service answers, a note under
// the password says it will not be remembered. Log In checks the port (1-65535), connects,
// logs in, makes the graphics view, stores the user name (never the
// password, nor a host or port given on the command line) and enters the
// start world.
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <gtk/gtk.h>

#include "foundation/ConfigFile.h"
#include "frontend/gtk/BuildWindow.h"
#include "frontend/gtk/GraphicsView.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/MenuWindows.h"
#include "frontend/gtk/PasswordStore.h"
#include "frontend/gtk/QuitKey.h"
#include "frontend/gtk/WorldInput.h"

class Universe;
namespace zk {
class WorldInput;
}

namespace zkobjects {
class BaseObject;
}

namespace zkfrontend {

class ClientApp {
public:
    static constexpr int kDefaultPort = 57000;
    static constexpr const char* kDefaultHost = "universe.quelora.org";
    static constexpr const char* kDefaultStartWorld = "ZK-Build";
    static constexpr int kUpdateMilliseconds = 100;
    static constexpr int kPositionMilliseconds = 500;
    static constexpr const char* kPasswordNotKeptNote =
        "The password will not be remembered: no keyring (Secret Service) answered.";

    struct Options {
        std::string host;                                  // empty: preference "host"
        int port = 0;                                      // 0: preference "port"
        std::string user;                                  // empty: preference "username"
        std::string universeCaFile;                        // empty: preference "universe_ca_file"
        std::string worldCaFile;                           // empty: preference "world_ca_file"
        ConfigFile* preferences = nullptr;                 // null: the user's preferences
        std::unique_ptr<IPasswordStore> passwords;         // null: the Secret Service
        std::unique_ptr<zkobjects::IUrlLauncher> launcher; // null: xdg-open
        std::function<void(int status)> quit;              // null: leave the GTK main loop
    };

    explicit ClientApp(Options options);
    ~ClientApp();
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;

    // Shows the login window. False when the interface files are missing.
    bool start();

    // --- what the windows do (public so tests can press the buttons) ---
    void login();
    void cancelLogin();

    // --- state, for tests ---
    GtkGui& gui() { return *gui_; }
    Universe* universe() const { return universe_.get(); }
    GraphicsView* view() const { return view_.get(); }
    GtkWindow* loginWindow() const { return loginWindow_; }
    GtkWindow* mainWindow() const { return mainWindow_; }
    // The "Select object" menu while it is up (Alt and a right click).
    GtkWidget* selectObjectMenu() const { return selectMenu_; }

    // One object under the pointer, offered in the "Select object" menu.
    struct SelectChoice {
        std::weak_ptr<zkobjects::BaseObject> object;
        glm::vec3 point;
        float distance;
        std::string model;
    };
    void showSelectObjectMenu(std::vector<SelectChoice> choices, bool replace);
    // What choosing the menu's item `index` does.
    void selectChoice(std::size_t index);
    GtkEntry* entry(const char* id) const;
    std::string loginError() const;
    // The note under the password while it shows (empty when hidden).
    std::string passwordNote() const;
    bool loggingIn() const { return loggingIn_; }
    // The view's input handler's target, and the current world's input.
    IWorldInput& worldInput();
    zk::WorldInput* currentWorldInput();
    // The start world's enter result (-1 while none arrived).
    int startWorldResult() const { return startWorldResult_; }
    GtkListStore* worldStore() const { return main_ ? main_->worldStore() : nullptr; }
    // The main window's menus, lists and chat (null before start()).
    MainWindow* mainWindowController() const { return main_.get(); }
    // The preferences, account, teleport and Debug windows' actions (null before start()).
    MenuWindows* menuWindows() const { return menuWindows_.get(); }

    // The port typed, or 0 when it is not a number from 1 to 65535.
    static int parsePort(const std::string& text);

private:
    class WorldInput;

    void fillLoginFields();
    // Says under the password, once the store found out, that it keeps none.
    void notePasswordNotKept();
    void connected(int result, int port);
    void loggedIn(int result);
    void setupGraphicsView();
    void enterStartWorld();
    void entered(int result, bool hideLogin);
    void stopLoginProgress();
    void loginFailed(const std::string& detail);
    std::string readFile(const std::string& path) const;
    void startTimers();
    void quit(int status);

    static gboolean onUpdate(gpointer self);
    static gboolean onPosition(gpointer self);

    Options options_;
    ConfigFile& preferences_;
    std::unique_ptr<GtkGui> gui_;
    std::unique_ptr<WorldInput> input_;
    std::unique_ptr<Universe> universe_;
    std::unique_ptr<GraphicsView> view_;
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<MenuWindows> menuWindows_;
    std::unique_ptr<BuildWindow> build_;
    std::unique_ptr<QuitKey> quitKey_;
    GtkBuilder* loginUi_ = nullptr;
    GtkBuilder* mainUi_ = nullptr;
    GtkWindow* loginWindow_ = nullptr;
    GtkWindow* mainWindow_ = nullptr;
    GtkWidget* selectMenu_ = nullptr;
    std::vector<SelectChoice> selectChoices_;
    bool selectReplace_ = true;
    std::string password_; // what was typed, until the login answers
    std::string host_;
    std::string user_;
    bool loggingIn_ = false;
    int startWorldResult_ = -1;
    guint updateTimer_ = 0;
    guint positionTimer_ = 0;
    std::recursive_mutex idleLock_; // the render lock until a view exists
};

} // namespace zkfrontend
