/*
 * Takes the client from the login window into a world and keeps that session running on the GTK
 * main loop. start() builds the windows; login() checks the fields and connects, and connected(),
 * loggedIn() and entered() then follow as answers arrive, each success leading to the next step.
 * The World can change during a session, so the view's callbacks, the input forwarder, the menu
 * and the timers look it up at each use and do nothing with it while there is none. The timers and
 * the teardown of the world hold the view's render lock. The destructor takes things down in a
 * fixed order: timers, world, view, then windows.
 */
#include "frontend/gtk/ClientApp.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/BadgeStyle.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/NameFonts.h"
#include "frontend/gtk/PreferencesWindow.h"
#include "frontend/gtk/ResultText.h"
#include "netsdk/zksdk.h"
#include "objectpath/ObjectPath.h"
#include "render/device/EmptyFrame.h"
#include "render/device/RendererTable.h"
#include "world/Universe.h"
#include "world/World.h"
#include "world/WorldInput.h"

namespace zkfrontend {
namespace {

constexpr int kMaxPort = 65535;
// 1 << 20 is 1,048,576 bytes; readFile() accepts a file of exactly this size and refuses one a
// byte longer.
constexpr std::size_t kMaxCaBytes = 1 << 20;

// Result codes of the universe session with their own messages.
constexpr int kResultTimeout = 16;
constexpr int kResultTlsHandshake = 24;
constexpr int kResultIdentity = 25;
// Compared with the login's answer in loginErrorText(), not with the connection's as the codes
// above are.
constexpr int kResultInvalidLogin = 5;

// What failed, then where and why (`detail`: the SDK's words, when it has any).
std::string connectErrorText(int result, const std::string& host, int port, const std::string& detail)
{
    // Holds the first line only, chosen by the code; the second line has the same form for every
    // code: host, port, then the reason and a full stop.
    std::string what;
    switch (result) {
    case kResultTimeout:
        what = "A timeout occurred while connecting to the Quelora server.";
        break;
    case kResultTlsHandshake:
        what = "TLS handshake failed.";
        break;
    case kResultIdentity:
        what = "Server identity could not be verified.";
        break;
    default:
        what = "Error connecting to the Quelora server.";
        break;
    }
    return what + "\n" + host + ", port " + std::to_string(port) + ": " + resultReason(result, detail) + ".";
}

std::string loginErrorText(int result)
{
    if (result == kResultInvalidLogin)
        return "Invalid username or password.";
    // Other codes are shown as numbers: 7 gives "Login failed(reason 7)".
    return "Login failed(reason " + std::to_string(result) + ")";
}

// The pointer is borrowed: the builder keeps the reference, so it must not be unreferenced by the
// caller. An id the interface file lacks gives null.
GtkWidget* widget(GtkBuilder* builder, const char* id)
{
    return GTK_WIDGET(gtk_builder_get_object(builder, id));
}

} // namespace

// The view's input for the session's current world. Every event goes
// through World, so that in build mode keys reach the building tools, and
// the world's own input state is the one movement reads. The universe
// session replaces the World on each entry.
class ClientApp::WorldInput final : public IWorldInput {
public:
    // The reference stays good because the ClientApp owns this object through input_.
    explicit WorldInput(ClientApp& app) : app_(app) {}

    // The current world, or null without one.
    World* current() { return app_.universe_ ? app_.universe_->world() : nullptr; }

    // This and the forwarders below ask for the world at every event and never keep the pointer,
    // so an event after a new entry reaches the new world. With no world the event is dropped.
    void sendKeyEvent(const zk::engine::KeyEvent& event) override
    {
        if (World* world = current())
            world->sendKeyEvent(event);
    }
    void keyDown(int code) override
    {
        if (World* world = current())
            world->keyDown(code);
    }
    void keyUp(int code) override
    {
        if (World* world = current())
            world->keyUp(code);
    }
    void resetKeys() override
    {
        if (World* world = current())
            world->resetKeys();
    }
    // Goes to the main window's chat entry and not to a world, so it works between worlds too;
    // before start() there is no main window and nothing happens.
    void focusChat() override
    {
        if (app_.mainUi_)
            gtk_widget_grab_focus(widget(app_.mainUi_, "chat_input"));
    }
    void mouseDown(int button, int x, int y, int clicks) override
    {
        if (World* world = current())
            world->mouseDown(button, x, y, clicks);
    }
    // Without a world the answer is false, and mouseMoved() likewise answers 0.
    bool mouseUp(int button, int x, int y, int clicks) override
    {
        World* world = current();
        return world && world->mouseUp(button, x, y, clicks);
    }
    int mouseMoved(int x, int y) override
    {
        World* world = current();
        return world ? world->mouseMoved(x, y) : 0;
    }
    void mouseWheel(int x, int y, int deltaX, int deltaY) override
    {
        if (World* world = current())
            world->mouseWheel(x, y, deltaX, deltaY);
    }
    void buildKeyPress(int code) override
    {
        if (World* world = current())
            world->buildKeyPress(code);
    }
    // Selects the nearest object under the pointer for building (the world
    // checks the right to build); wholeCell takes every object of its cell.
    void selectAt(int x, int y, bool wholeCell, bool replace) override
    {
        World* world = current();
        if (!world)
            return;
        std::vector<Physics::PickingResult> hits;
        world->pick(x, y, hits);
        for (const Physics::PickingResult& hit : hits) {
            // weak_from_this().lock() gives an empty pointer when no shared owner is left, where
            // shared_from_this() would throw.
            std::shared_ptr<zkobjects::BaseObject> object = hit.object ? hit.object->weak_from_this().lock() : nullptr;
            if (!object)
                continue; // gone since the pick
            if (wholeCell)
                world->selectObjectsInCellOfObject(std::move(object), hit.point, replace);
            else
                world->selectObject(std::move(object), hit.point, replace);
            // One click selects through one hit: the first whose object is still alive ends the
            // search, and the hits after it are left alone.
            return;
        }
    }
    void chooseAt(int x, int y, bool replace) override
    {
        World* world = current();
        if (!world)
            return;
        std::vector<Physics::PickingResult> hits;
        world->pick(x, y, hits);
        std::vector<SelectChoice> choices;
        // Each choice keeps a weak reference, so an open menu does not hold objects alive, and
        // takes the model's name now, so its label can be made without going back to the object.
        for (const Physics::PickingResult& hit : hits)
            if (hit.object)
                choices.push_back({hit.object->weak_from_this(), hit.point, hit.distance, hit.object->model()});
        // A click that hits no object opens no menu, and a menu already up stays.
        if (!choices.empty())
            app_.showSelectObjectMenu(std::move(choices), replace);
    }
    void mouseLook(double deltaX, double deltaY) override
    {
        if (World* world = current())
            world->mouseLook(deltaX, deltaY);
    }

private:
    ClientApp& app_;
};

void ClientApp::showSelectObjectMenu(std::vector<SelectChoice> choices, bool replace)
{
    // Only one such menu exists at a time. Destroying the old one runs its destroy handler, which
    // clears selectMenu_ before the new menu is stored there.
    if (selectMenu_)
        gtk_widget_destroy(selectMenu_);
    GtkWidget* menu = gtk_menu_new();
    selectMenu_ = menu;
    g_signal_connect(menu, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                         auto* app = static_cast<ClientApp*>(data);
                         // Compared first, so that a menu's end clears the pointer only while it
                         // still names that menu and not a later one.
                         if (app->selectMenu_ == gone)
                             app->selectMenu_ = nullptr;
                     }),
                     this);
    GtkWidget* title = gtk_menu_item_new_with_label("Select object");
    // Insensitive, so the heading cannot be chosen like an item.
    gtk_widget_set_sensitive(title, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), title);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    for (std::size_t index = 0; index < choices.size(); ++index) {
        // Distances in world units read as meters at ten to the unit.
        char distance[64];
        // For example, a distance of 1.5 units reads " (15.00 meters)".
        std::snprintf(distance, sizeof distance, " (%.2f meters)", double(choices[index].distance) * 10.0);
        // A model's name is the world's text: shown as names show.
        GtkWidget* item = gtk_menu_item_new_with_label("");
        // The item is made with an empty label only to get its label child, which setShownLabel()
        // then fills.
        setShownLabel(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))), zk::shownName(choices[index].model) + distance);
        // The index travels in the pointer value itself, so there is nothing to free. Index 0
        // becomes a null pointer, and since reading absent data also gives null, it comes back as
        // 0.
        g_object_set_data(G_OBJECT(item), "quelora-choice", GSIZE_TO_POINTER(index));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                             static_cast<ClientApp*>(data)->selectChoice(
                                 GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(chosen), "quelora-choice")));
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The menu's items hold the objects only weakly: one that has gone by
    // the time it is chosen selects nothing.
    selectChoices_ = std::move(choices);
    // Kept beside the choices because the item is activated later, when this call's arguments are
    // gone; selectChoice() reads both.
    selectReplace_ = replace;
    gtk_widget_show_all(menu);
    if (view_)
        gtk_menu_attach_to_widget(GTK_MENU(menu), view_->widget(), nullptr);
    // With a null event GTK uses the current one, the click being handled, to place the menu.
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

// Checks everything again at the moment of choosing, since the menu may have been up for a while:
// the world may be gone, the index is held to the list, and the weak reference must still lock. If
// any of these fails, the selection stays as it was.
void ClientApp::selectChoice(std::size_t index)
{
    World* world = universe_ ? universe_->world() : nullptr;
    if (!world || index >= selectChoices_.size())
        return;
    if (std::shared_ptr<zkobjects::BaseObject> object = selectChoices_[index].object.lock())
        world->selectObject(std::move(object), selectChoices_[index].point, selectReplace_);
}

// The initializers run in the order the members are declared, so options_ must stay declared
// before preferences_ and gui_, which read from it. The launcher is moved out to the GtkGui,
// leaving options_.launcher empty from then on.
ClientApp::ClientApp(Options options)
    : options_(std::move(options)),
      preferences_(options_.preferences ? *options_.preferences : *ConfigFile::standardConfig()),
      gui_(std::make_unique<GtkGui>(std::move(options_.launcher)))
{
    // Filled in here so that the rest of the class can use options_.passwords without a null
    // check.
    if (!options_.passwords)
        options_.passwords = makeSecretServiceStore();
    input_ = std::make_unique<WorldInput>(*this);
    quitKey_ = std::make_unique<QuitKey>([this] { quit(0); });
    zkgui::install(gui_.get());
}

ClientApp::~ClientApp()
{
    if (selectMenu_)
        gtk_widget_destroy(selectMenu_); // its destroy handler names this
    // The timers go before the universe: onUpdate() and onPosition() use universe_ without a null
    // check.
    if (updateTimer_)
        g_source_remove(updateTimer_);
    if (positionTimer_)
        g_source_remove(positionTimer_);
    // The world goes before the view whose device it draws with, while the
    // device's context is current.
    if (view_) {
        // The lock lives only for this block, so it is released before view_ is reset below.
        std::lock_guard<std::recursive_mutex> lock(view_->renderLock());
        view_->makeCurrent();
        universe_.reset();
    }
    // Covers the case without a view, when login never got that far; after the block above it does
    // nothing.
    universe_.reset();
    view_.reset();
    zkgui::install(nullptr);
    zk::setNameDrawing(nullptr);
    // The handler calls into menuWindows_, so it is taken off before that object is destroyed. In
    // the same way the gui lets go of the build window before build_ is reset.
    gui_->setUserAttributesHandler(nullptr);
    menuWindows_.reset();
    main_.reset();
    gui_->setBuildWindow(nullptr);
    build_.reset();
    // GTK holds its own reference to a toplevel window, so releasing the builders would not close
    // these two; they are destroyed explicitly, while the builders still keep the pointers valid.
    if (loginWindow_)
        gtk_widget_destroy(GTK_WIDGET(loginWindow_));
    if (mainWindow_)
        gtk_widget_destroy(GTK_WIDGET(mainWindow_));
    if (loginUi_)
        g_object_unref(loginUi_);
    if (mainUi_)
        g_object_unref(mainUi_);
}

IWorldInput& ClientApp::worldInput()
{
    return *input_;
}

zk::WorldInput* ClientApp::currentWorldInput()
{
    World* world = input_->current();
    return world ? &world->input() : nullptr;
}

// Digits only: a sign, a space or any other character gives 0. "57000" builds up as 5, 57, 570,
// 5700, 57000. The limit of five characters keeps the sum far from overflowing an int, and the
// range check at the end is still needed, since "99999" passes the length test. Leading zeros
// count toward the length: "00080" is 80, "000080" is refused.
int ClientApp::parsePort(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return 0;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= kMaxPort ? port : 0;
}

GtkEntry* ClientApp::entry(const char* id) const
{
    return loginUi_ ? GTK_ENTRY(gtk_builder_get_object(loginUi_, id)) : nullptr;
}

std::string ClientApp::loginError() const
{
    return loginUi_ ? gtk_label_get_text(GTK_LABEL(widget(loginUi_, "login_error"))) : "";
}

std::string ClientApp::passwordNote() const
{
    GtkWidget* note = loginUi_ ? widget(loginUi_, "password_note") : nullptr;
    return note && gtk_widget_get_visible(note) ? gtk_label_get_text(GTK_LABEL(note)) : "";
}

// Called after the password lookup and again after the store, as either use of the store may be
// what brings out a reason. The reason itself goes in the tooltip.
void ClientApp::notePasswordNotKept()
{
    const std::string why = options_.passwords->whyNotKept();
    GtkWidget* note = widget(loginUi_, "password_note");
    // Once the note shows, it and its first reason stay; a later call changes nothing.
    if (why.empty() || gtk_widget_get_visible(note))
        return;
    gtk_label_set_text(GTK_LABEL(note), kPasswordNotKeptNote);
    gtk_widget_set_tooltip_text(note, why.c_str());
    gtk_widget_show(note);
}

bool ClientApp::start()
{
    const std::string folder = zk::paths::resourceFolder() + "/ui/";
    GError* error = nullptr;
    loginUi_ = gtk_builder_new();
    mainUi_ = gtk_builder_new();
    // The || stops at the first file that fails, so the error is set at most once, as GLib
    // requires of a GError that starts null. On failure the builders remain and the destructor
    // releases them.
    if (!gtk_builder_add_from_file(loginUi_, (folder + "login.ui").c_str(), &error) ||
        !gtk_builder_add_from_file(mainUi_, (folder + "main.ui").c_str(), &error)) {
        LOG_ERROR("Interface files not found in %s: %s", folder.c_str(), error ? error->message : "");
        if (error)
            g_error_free(error);
        return false;
    }
    loginWindow_ = GTK_WINDOW(widget(loginUi_, "login_window"));
    mainWindow_ = GTK_WINDOW(widget(mainUi_, "main_window"));

    g_signal_connect_swapped(widget(loginUi_, "login_button"), "clicked",
                             G_CALLBACK(+[](ClientApp* app) { app->login(); }), this);
    g_signal_connect_swapped(widget(loginUi_, "cancel_button"), "clicked",
                             G_CALLBACK(+[](ClientApp* app) { app->cancelLogin(); }), this);
    // TRUE stops GTK from destroying the window on close, so loginWindow_ stays valid until the
    // destructor.
    g_signal_connect_swapped(loginWindow_, "delete-event", G_CALLBACK(+[](ClientApp* app) -> gboolean {
                                 app->cancelLogin();
                                 return TRUE;
                             }),
                             this);
    // Closing the main window ends the program unless the login window is up.
    g_signal_connect_swapped(mainWindow_, "delete-event", G_CALLBACK(+[](ClientApp* app) -> gboolean {
                                 if (!gtk_widget_get_visible(GTK_WIDGET(app->loginWindow_)))
                                     app->quit(0);
                                 // Returned whether or not the program quits, so the main window
                                 // survives a close made while the login window is up; such a
                                 // close does nothing.
                                 return TRUE;
                             }),
                             this);
    // GTK accepts a widget as the window's default only once it can be one, so this comes before
    // the next call.
    gtk_widget_set_can_default(widget(loginUi_, "login_button"), TRUE);
    gtk_window_set_default(loginWindow_, widget(loginUi_, "login_button"));

    // Functions and not pointers are passed, because the universe and the view do not exist yet:
    // login() makes the first and setupGraphicsView() the second.
    MainWindow::Session session;
    session.universe = [this] { return universe_.get(); };
    session.view = [this] { return view_.get(); };
    // Only successful entries are passed on, and with false, so that they leave the login window
    // as it is.
    session.entered = [this](int result) {
        if (result == 0)
            entered(result, false);
    };
    session.quit = [this] { quit(0); };
    main_ = std::make_unique<MainWindow>(mainUi_, folder, *gui_, preferences_, std::move(session));
    // Strangers' names are judged by what the chat's, the lists' and the
    // labels' fonts draw, before the first name arrives.
    installNameDrawing(widget(mainUi_, "chat"), preferences_, GTK_TREE_VIEW(widget(mainUi_, "user_list")),
                       GTK_TREE_VIEW(widget(mainUi_, "friend_list")));
    // Preferences, account, teleport to coordinates and the Debug items.
    menuWindows_ = std::make_unique<MenuWindows>(
        *main_, preferences_, MenuWindows::Session{[this] { return universe_.get(); }, [this] { return view_.get(); }});
    // Set after menuWindows_ is made, since the handler uses it unchecked.
    gui_->setUserAttributesHandler([this](const zk::UserAttributes& a) { menuWindows_->userAttributesArrived(a); });
    // The build window: shown while build mode lasts, or from the menu.
    build_ = std::make_unique<BuildWindow>([this] { return universe_ ? universe_->world() : nullptr; }, &preferences_);
    build_->setMainWindow(mainWindow_);
    gui_->setBuildWindow(build_.get());
    main_->setAction("build-window", [this] { build_->present(); });
    GtkGui::Widgets widgets;
    widgets.parent = mainWindow_;
    widgets.status = GTK_LABEL(widget(mainUi_, "status"));
    widgets.loading = GTK_SPINNER(widget(mainUi_, "loading"));
    widgets.fps = GTK_LABEL(widget(mainUi_, "fps"));
    gui_->setWidgets(widgets);

    fillLoginFields();
    gtk_widget_show(GTK_WIDGET(loginWindow_));
    gtk_window_present(loginWindow_);
    return true;
}

// Each field takes the option first, then the preference, then the built-in default; a port of 0
// counts as not given. With no port option and no preference, the field shows 57000.
void ClientApp::fillLoginFields()
{
    const std::string host = options_.host.empty() ? preferences_.getString("host", kDefaultHost) : options_.host;
    const int port = options_.port != 0 ? options_.port : preferences_.getInteger("port", kDefaultPort);
    const std::string user = options_.user.empty() ? preferences_.getString("username", "") : options_.user;
    gtk_entry_set_text(entry("host"), host.c_str());
    gtk_entry_set_text(entry("port"), std::to_string(port).c_str());
    gtk_entry_set_text(entry("username"), user.c_str());
    // Looked up under the user and host just put in the fields, the same pair loggedIn() stores it
    // under. The preference is read only when the store gives nothing.
    std::string password = options_.passwords->lookup(user, host);
    if (password.empty())
        password = preferences_.getString("password", "");
    gtk_entry_set_text(entry("password"), password.c_str());
    notePasswordNotKept();
    // With the name already known, the password is the field most likely left to type.
    if (!user.empty())
        gtk_widget_grab_focus(GTK_WIDGET(entry("password")));
}

// An empty path means no file was named and gives empty text without a log entry; a file that
// cannot be opened or is too large is logged.
std::string ClientApp::readFile(const std::string& path) const
{
    if (path.empty())
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LOG_ERROR("CA file not readable: %s", path.c_str());
        return {};
    }
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read to its end: 1,048,577 bytes read means too large.
    std::string text(kMaxCaBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early, which is the usual case; gcount() tells
    // how much really came.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxCaBytes) {
        LOG_ERROR("CA file too large: %s", path.c_str());
        return {};
    }
    return text;
}

void ClientApp::login()
{
    // Set from the connect until loginFailed() or loggedIn() stops the progress, so pressing the
    // button again meanwhile starts no second attempt.
    if (loggingIn_)
        return;
    const int port = parsePort(gtk_entry_get_text(entry("port")));
    if (port == 0) {
        gtk_label_set_text(GTK_LABEL(widget(loginUi_, "login_error")), "The port must be a number from 1 to 65535.");
        return;
    }
    // Copied at the press, so the connection, a connect error's text and the stored password all
    // use this host even if the field is edited while waiting.
    host_ = gtk_entry_get_text(entry("host"));
    if (host_.empty()) {
        gtk_label_set_text(GTK_LABEL(widget(loginUi_, "login_error")), "Enter the universe server's host name.");
        return;
    }
    gtk_label_set_text(GTK_LABEL(widget(loginUi_, "login_error")), "");
    // Made at the first attempt with a valid port and host, then kept for later ones, so the CA
    // files are read once and not again on a retry.
    if (!universe_) {
        Universe::Options options;
        options.universeCaPem = readFile(
            options_.universeCaFile.empty() ? preferences_.getString("universe_ca_file", "") : options_.universeCaFile);
        options.worldCaPem = readFile(options_.worldCaFile.empty() ? preferences_.getString("world_ca_file", "")
                                                                   : options_.worldCaFile);
        universe_ = std::make_unique<Universe>(options);
        // A crowd's names are drawn off the main loop, which keeps drawing
        // frames meanwhile.
        universe_->shownNames()->drawApart(postToMainThread);
        gui_->setShownNames(universe_->shownNames());
    }
    loggingIn_ = true;
    gtk_spinner_start(GTK_SPINNER(widget(loginUi_, "login_progress")));
    // The port is carried in the callback because, unlike the host, it has no member; connected()
    // needs it for the error text.
    universe_->connect(host_, port, [this, port](int result) { connected(result, port); });
}

// Serves both the Cancel button and the closing of the login window; it ends the program even
// while a connection is under way.
void ClientApp::cancelLogin()
{
    quit(0);
}

void ClientApp::stopLoginProgress()
{
    loggingIn_ = false;
    gtk_spinner_stop(GTK_SPINNER(widget(loginUi_, "login_progress")));
}

// Drops the copy of the password but not the text in its field, so the user can press Log In again
// without retyping. The progress is stopped before the alert is shown, which frees the button for
// that retry.
void ClientApp::loginFailed(const std::string& detail)
{
    password_.clear();
    stopLoginProgress();
    gui_->showAlert("Error", detail, GTK_MESSAGE_ERROR, loginWindow_);
}

void ClientApp::connected(int result, int port)
{
    if (result != 0) {
        loginFailed(connectErrorText(result, host_, port, zk_connect_error(universe_->sdkInstance())));
        return;
    }
    // Name and password are read here and not at the press, so what the fields hold once the
    // connection stands is what is sent.
    user_ = gtk_entry_get_text(entry("username"));
    password_ = gtk_entry_get_text(entry("password"));
    universe_->login(user_, password_, [this](int result) { loggedIn(result); });
}

// The order matters: the view must exist before enterStartWorld(), which hands over its device,
// and the password is cleared only after the store has been given it.
void ClientApp::loggedIn(int result)
{
    if (result != 0) {
        loginFailed(loginErrorText(result));
        return;
    }
    stopLoginProgress();
    setupGraphicsView();
    // Saved only after a successful login, so a mistyped name that was refused does not replace
    // the last good one.
    preferences_.setString("username", user_);
    preferences_.writeToFile();
    options_.passwords->store(user_, host_, password_);
    password_.clear();
    notePasswordNotKept();
    gtk_widget_show(GTK_WIDGET(mainWindow_));
    gtk_window_present(loginWindow_); // stays in front until the world answers
    // Started only now, when universe_ is certain to exist; it then stays until the destructor,
    // which removes the timers first.
    startTimers();
    enterStartWorld();
}

void ClientApp::setupGraphicsView()
{
    GraphicsView::Callbacks callbacks;
    callbacks.frame = [this](zkdeviceinterface::Device& device) {
        if (World* world = universe_ ? universe_->world() : nullptr) {
            world->render();
            return;
        }
        // Until a world is entered (the user logs in), its draw states are
        // prepared, a frame each.
        if (!view_->drawWarmUpStep())
            zkdeviceinterface::renderEmptyFrame(device);
    };
    // The gui gets the size even without a world. A world entered later has missed this call, so
    // entered() gives it the size and the active state itself.
    callbacks.resized = [this](int width, int height) {
        gui_->setViewDimensions(width, height);
        if (World* world = universe_ ? universe_->world() : nullptr)
            world->viewResized(width, height);
    };
    callbacks.activeChanged = [this](bool active) {
        if (World* world = universe_ ? universe_->world() : nullptr)
            world->setActive(active);
    };
    callbacks.failed = [this](const std::string& text) {
        // The message is searched for inside the text, so it is recognized with details around it
        // as well.
        const bool unsupported = text.find(zkdeviceinterface::kUnsupportedRendererMessage) != std::string::npos;
        // Without a renderer the program cannot go on: it ends once the
        // alert is dismissed. Other set-up failures leave the session running.
        std::function<void()> dismissed;
        if (unsupported)
            dismissed = [this] { quit(1); };
        gui_->showAlert(unsupported ? zkdeviceinterface::kUnsupportedRendererMessage : "Graphics error", text,
                        GTK_MESSAGE_WARNING, mainWindow_, std::move(dismissed));
    };
    view_ = std::make_unique<GraphicsView>(preferences_, input_.get(), std::move(callbacks));
    // A world's answers handed over a slice at a time wait for the frames.
    view_->setWorkWaiting([] { return zk_glib_waiting() > 0; });
    GtkContainer* placeholder = GTK_CONTAINER(widget(mainUi_, "view_placeholder"));
    gtk_container_add(placeholder, view_->widget());
    gtk_widget_show(view_->widget());
    // The view counts as active while either window is, so the login window standing in front
    // during the start-world entry does not by itself make it inactive. The view is checked
    // because the destructor resets it before it destroys the window.
    g_signal_connect_swapped(mainWindow_, "notify::is-active", G_CALLBACK(+[](ClientApp* app) {
                                 const bool active = gtk_window_is_active(app->mainWindow_) ||
                                                     gtk_window_is_active(app->loginWindow_);
                                 if (app->view_)
                                     app->view_->setActive(active);
                             }),
                             this);
    gtk_widget_grab_focus(view_->widget());
}

void ClientApp::startTimers()
{
    updateTimer_ = g_timeout_add(kUpdateMilliseconds, onUpdate, this);
    positionTimer_ = g_timeout_add(kPositionMilliseconds, onPosition, this);
}

// Tries the user's "startworld" preference, then the name the universe server gave, then the
// default; an empty name at one step moves on to the next.
void ClientApp::enterStartWorld()
{
    std::string world = preferences_.getString("startworld", "");
    if (world.empty()) {
        // May be null, which a std::string must not be built from.
        const char* fromUniverse = zk_string(universe_->sdkInstance(), ZK_START_WORLD);
        world = fromUniverse ? fromUniverse : "";
    }
    if (world.empty())
        world = kDefaultStartWorld;
    universe_->enterWorldAtEntryPoint(world, view_->device(), [this](int result) {
        // Recorded before entered() runs, for success and failure alike, so it no longer reads -1
        // once an answer has come.
        startWorldResult_ = result;
        entered(result, true);
    });
}

void ClientApp::entered(int result, bool hideLogin)
{
    // Reached only from the start-world entry, as the main window's entries arrive here only with
    // 0. The failure is told in the chat, and the login window is hidden all the same, leaving the
    // user in the main window.
    if (result != 0) {
        const std::string text = "Enter world failed: error " + std::to_string(result);
        GUI_ClientChat(zk::ClientSender::World, text, 0, 0, 0, false, false, CHAT_ICON_PLAIN);
    } else if (World* world = universe_->world(); world && view_) {
        gui_->worldEntered();
        world->viewResized(view_->pixelWidth(), view_->pixelHeight());
        world->setActive(view_->active());
        input_->current(); // keys move the avatar of the new world
    }
    if (hideLogin)
        gtk_widget_hide(GTK_WIDGET(loginWindow_));
}

gboolean ClientApp::onUpdate(gpointer self)
{
    auto* app = static_cast<ClientApp*>(self);
    // Held for the whole update, so the world does not change under another holder of the render
    // lock. Before there is a view idleLock_ takes its place, so there is always a mutex to lock.
    std::lock_guard<std::recursive_mutex> lock(app->view_ ? app->view_->renderLock() : app->idleLock_);
    app->universe_->update();
    // Looked up after update() and not before it, so a world replaced during the update would not
    // be used.
    if (World* world = app->universe_->world())
        world->checkQueries(app->universe_->sdkInstance());
    // Keeps the timer; any other answer would make GLib remove it and leave updateTimer_ naming a
    // source that is gone.
    return G_SOURCE_CONTINUE;
}

gboolean ClientApp::onPosition(gpointer self)
{
    auto* app = static_cast<ClientApp*>(self);
    std::lock_guard<std::recursive_mutex> lock(app->view_ ? app->view_->renderLock() : app->idleLock_);
    if (World* world = app->universe_->world()) {
        // Without an object path the download count shown is left as it was; the position update
        // below goes on either way.
        if (ObjectPath* path = world->getObjectPath())
            GUI_SetNumDownloads(path->getNumDownloads());
        world->updatePosition(app->universe_->sdkInstance());
    }
    return G_SOURCE_CONTINUE;
}

void ClientApp::quit(int status)
{
    // Whatever quits keeps what the preferences window shows, as closing
    // it would.
    PreferencesWindow::closeAll();
    // A quit function in the options replaces leaving the main loop. It is the one that gets the
    // status, since gtk_main_quit() takes none.
    if (options_.quit)
        options_.quit(status);
    else
        gtk_main_quit();
}

} // namespace zkfrontend
