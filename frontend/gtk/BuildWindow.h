#pragma once
// The build window: a utility window beside the main window with the
// building commands (copy, delete, rotate, align to the grid, reset the
// rotation, load and save object groups, the type of a new object) and the
// properties of the selection in one of six object editors. The GUI bridge
// shows it while build mode lasts and hands its ObjectProperties to the
// building tools.
//
// The toolbar is the user's to arrange (CustomToolbar, saved under
// "buildToolbar"); every command also stays an action of the window's
// "build" group.
//
// Every command acts on the current world's building tools (BuildManager),
// found anew each time; without a world it does nothing. Frames are drawn
// from the same main loop, so a command never runs inside a frame.
//
// Threads: main thread (GTK).

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "frontend/gtk/CustomToolbar.h"
#include "frontend/gtk/ObjectProperties.h"
#include "frontend/gtk/editors/BaseObjectEditorController.h"
#include "frontend/gtk/editors/MultiGenericObjectEditorController.h"
#include "frontend/gtk/editors/MultiStandardObjectEditorController.h"
#include "frontend/gtk/editors/PathObjectEditorController.h"
#include "frontend/gtk/editors/StandardObjectEditorController.h"
#include "frontend/gtk/editors/TerrainObjectEditorController.h"

class BuildManager;
class ConfigFile;
class World;

namespace zkfrontend {

class BuildWindow {
public:
    static constexpr const char* kUiFile = "build.ui";
    // The object types of the "Object Type" menu.
    static constexpr int kModelType = 0;
    static constexpr int kParticleEmitterType = 2;
    static constexpr int kPathType = 3;
    // The build keys of the toolbar's commands.
    static constexpr int kCopyKey = 6;
    static constexpr int kDeleteKey = 7;
    static constexpr int kRotateLeftKey = 8;
    static constexpr int kRotateRightKey = 9;
    // The preference that keeps the toolbar's layout.
    static constexpr const char* kToolbarKey = "buildToolbar";

    // The world the commands act on (null: none); empty: the universe
    // session's current world.
    using WorldSource = std::function<World*()>;

    // `preferences` keeps the toolbar's layout (null: the default set, not saved).
    explicit BuildWindow(WorldSource world = nullptr, ConfigFile* preferences = nullptr);
    ~BuildWindow();
    BuildWindow(const BuildWindow&) = delete;
    BuildWindow& operator=(const BuildWindow&) = delete;

    // False when the interface file could not be loaded (the window and
    // its commands are then missing; the editors may still work).
    bool loaded() const { return window_ != nullptr; }
    GtkWindow* window() const { return window_; }
    zk::IObjectProperties* objectProperties() { return properties_.get(); }
    // The window the path editor's "Next Point" and "Previous Point" hand
    // the keys back to (not owned; null: none).
    // It also keeps the build window above it.
    void setMainWindow(GtkWindow* mainWindow);

    // Build mode begins and ends. The window shows without taking the
    // keyboard, so that build keys still reach the world view.
    void show();
    void hide();
    // The user asked for the window (menu): shown and given the keyboard.
    void present();

    // --- the commands (the toolbar's and menu's actions) ---
    void copy();
    void deleteSelection();
    void rotateLeft();
    void rotateRight();
    void alignToGrid();
    void resetRotation();
    // Ask for a file with the desktop's file chooser, then load or save.
    void beginLoadObjectGroup();
    void beginSaveObjectGroup();
    // Appends the group's objects to the selection ("awg" and "tsv" files);
    // returns how many, -1 when the file was not read.
    int loadObjectGroup(const std::string& path);
    // Writes the selection as a tab-separated group; false on failure.
    bool saveObjectGroup(const std::string& path);
    // Gives the only selected object, when it is new, another type.
    void changeObjectType(int type);

    // --- the parts (tests) ---
    GtkStack* editorStack() const { return stack_; }
    GtkLabel* objectTypeTitle() const { return typeTitle_; }
    GtkToolbar* toolbar() const { return toolbar_; }
    // Null when the interface file could not be loaded.
    CustomToolbar* customToolbar() const { return customToolbar_.get(); }
    editors::BaseObjectEditorController& baseObjectEditor() { return base_; }
    editors::StandardObjectEditorController& standardObjectEditor() { return standard_; }
    editors::TerrainObjectEditorController& terrainObjectEditor() { return terrain_; }
    editors::PathObjectEditorController& pathObjectEditor() { return path_; }
    editors::MultiGenericObjectEditorController& multiGenericObjectEditor() { return multiGeneric_; }
    editors::MultiStandardObjectEditorController& multiStandardObjectEditor() { return multiStandard_; }
    // The named action of the window's "build" group ("copy", ...).
    GAction* action(const char* name) const;

private:
    BuildManager* manager() const;
    void buildKey(int key);
    void addEditorPages();
    void addActions();
    void connectTypeMenu();
    void arrangeToolbar(ConfigFile* preferences);
    void returnFocus();
    // Runs the desktop's file chooser; `chosen` gets the file's path.
    void chooseFile(GtkFileChooserAction mode, std::function<void(const std::string&)> chosen);

    WorldSource world_;
    editors::UiFile ui_;
    GtkWindow* window_ = nullptr; // one reference of ours
    GtkStack* stack_ = nullptr;
    GtkLabel* typeTitle_ = nullptr;
    GtkToolbar* toolbar_ = nullptr;
    std::unique_ptr<CustomToolbar> customToolbar_;
    GSimpleActionGroup* actions_ = nullptr; // owned
    GtkWindow* mainWindow_ = nullptr;
    GtkFileChooserNative* chooser_ = nullptr; // while it is open
    std::function<void(const std::string&)> chosen_;
    editors::BaseObjectEditorController base_;
    editors::StandardObjectEditorController standard_;
    editors::TerrainObjectEditorController terrain_;
    editors::PathObjectEditorController path_;
    editors::MultiGenericObjectEditorController multiGeneric_;
    editors::MultiStandardObjectEditorController multiStandard_;
    std::unique_ptr<ObjectProperties> properties_;
};

} // namespace zkfrontend
