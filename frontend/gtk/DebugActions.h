#pragma once
// The actions of the hidden Debug menu: a camera looking straight down on
// where the user stands, the full-view web overlay's address, and world
// settings loaded from a key=value file as if the world server had sent
// them.
//
// Threads: main thread only (menu actions and their windows).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

class World;

namespace zkfrontend {

class DebugActions {
public:
    // The largest settings file read; a settings file is a few kilobytes.
    static constexpr long kMaxSettingsFileBytes = 1 << 20;

    struct Context {
        // The current world (null: none).
        std::function<World*()> world;
        // The window the action's windows are attached to (may answer null).
        std::function<GtkWindow*()> parent;
    };

    explicit DebugActions(Context context) : context_(std::move(context)) {}
    ~DebugActions();
    DebugActions(const DebugActions&) = delete;
    DebugActions& operator=(const DebugActions&) = delete;

    // Asks for the map camera's extent and planes; OK installs the camera.
    void setMapView();
    // Installs a map camera on the world, aimed at the eye where it is now;
    // the camera then stays put. The world owns it.
    static void installMapCamera(World& world, double extent, double zNear, double zFar);
    // Asks "URL?" and gives the answer (also an empty one, which removes
    // the overlay) to the world.
    void setWebOverlayUrl();
    // Lets the user choose a settings file, then loads it.
    void loadWorldSettingsFile();
    // Applies the file's settings to the current world and runs the world's
    // full settings pass. False when the file cannot be read (then nothing
    // changes and the user is told) or there is no world.
    bool loadWorldSettingsFile(const std::string& path);

    // The key=value pairs of a settings file, or nothing (with the reason in
    // `error`) when it cannot be opened or read, is not a regular file or is
    // larger than kMaxSettingsFileBytes.
    static std::optional<std::map<std::string, std::string>> readSettingsFile(const std::string& path,
                                                                              std::string& error);

    // The message shown for the last file that could not be loaded.
    const std::string& lastError() const { return lastError_; }

private:
    World* world() const { return context_.world ? context_.world() : nullptr; }
    GtkWindow* parent() const { return context_.parent ? context_.parent() : nullptr; }
    void report(const std::string& message);

    Context context_;
    std::string lastError_;
    GtkFileChooserNative* chooser_ = nullptr; // while the user chooses a file
    // The windows' answers reach this object only while it lives.
    std::shared_ptr<DebugActions*> self_ = std::make_shared<DebugActions*>(this);
};

} // namespace zkfrontend
