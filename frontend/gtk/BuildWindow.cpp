/*
 * Loads the window, toolbar and type menu from an interface file, fills a stack with the object
 * editors, and turns button, menu and action events into calls on the current world's building
 * tools. Actions sit in a group attached to the window, and activating one runs a BuildWindow
 * method; the type menu's items call changeObjectType directly. Copy, delete and rotate reach the
 * world as build keys, the other commands go to its BuildManager. If the window is missing, the
 * steps that need it are skipped, while ObjectProperties is still made. Loading and saving share
 * one file chooser.
 */
#include "frontend/gtk/BuildWindow.h"

#include <string>

#include "world/BuildManager.h"
#include "world/Universe.h"
#include "world/World.h"

namespace zkfrontend {

namespace {

// The window's action group prefix, as the interface file's buttons name it.
constexpr const char* kActionPrefix = "build";

// Pairs a menu item's id in the interface file with the number changeObjectType gets. Both
// connectTypeMenu and the destructor walk the table, so an item added to it is connected and
// disconnected alike.
struct TypeItem {
    const char* id;
    int type;
};
constexpr TypeItem kTypeItems[] = {
    {"type_model", BuildWindow::kModelType},
    {"type_particle_emitter", BuildWindow::kParticleEmitterType},
    {"type_path", BuildWindow::kPathType},
};

// The toolbar's own items in the order the customising dialog offers them:
// identifier (also the label the user sees) and the interface file's id.
struct ToolbarItem {
    const char* id;
    const char* uiId;
};
constexpr ToolbarItem kToolbarItems[] = {
    {"Copy", "copy"},
    {"Delete", "delete"},
    {"Rotate left", "rotate_left"},
    {"Rotate right", "rotate_right"},
    {"Align To Grid", "align_to_grid"},
    {"Reset Rotation", "reset_rotation"},
    {"Load Object Group", "load_group"},
    {"Save Object Group", "save_group"},
    {"Object Type", "object_type_item"},
};
// Apart from the flexible space, each entry is an identifier from kToolbarItems and must be spelt
// the same. "Align To Grid" and "Reset Rotation" are offered there but are not part of this
// default.
const char* const kDefaultToolbar[] = {
    "Copy",
    "Rotate left",
    "Rotate right",
    "Delete",
    CustomToolbar::kFlexibleSpace,
    "Load Object Group",
    "Save Object Group",
    "Object Type",
};

} // namespace

BuildWindow::BuildWindow(WorldSource world, ConfigFile* preferences) : world_(std::move(world)), ui_(kUiFile)
{
    // An empty source is replaced once here, so manager() and buildKey() can call world_ without
    // testing it.
    if (!world_)
        world_ = [] { return Universe::instance().world(); };
    if (GtkWidget* window = ui_.widget("build_window")) {
        window_ = GTK_WINDOW(window);
        // Our own reference keeps the GtkWindow object valid until the destructor's unref, even
        // after gtk_widget_destroy has run on it.
        g_object_ref(window_);
        // The cast macros let null through, so a part the file lacks stays null; without a stack
        // or a toolbar, addEditorPages and arrangeToolbar return early.
        stack_ = GTK_STACK(ui_.widget("editors"));
        typeTitle_ = GTK_LABEL(ui_.widget("object_type_title"));
        toolbar_ = GTK_TOOLBAR(ui_.widget("toolbar"));
        // Closing the window only hides it; build mode decides when it shows.
        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        addEditorPages();
        addActions();
        connectTypeMenu();
        arrangeToolbar(preferences);
    }
    path_.setReturnFocus([this] { returnFocus(); });

    // The parts are plain pointers, and the editors are members of this object. properties_ is
    // declared after them in the class, so it is destroyed before the editors it was given.
    ObjectProperties::Parts parts;
    parts.stack = stack_;
    parts.typeTitle = typeTitle_;
    parts.base = &base_;
    parts.standard = &standard_;
    parts.terrain = &terrain_;
    parts.path = &path_;
    parts.multiGeneric = &multiGeneric_;
    parts.multiStandard = &multiStandard_;
    properties_ = std::make_unique<ObjectProperties>(parts);
}

// Takes things down from the outside in: the chooser, the toolbar's arrangement, our reference to
// the actions, then the window itself. The editors and ui_ are members and go after this body has
// run.
BuildWindow::~BuildWindow()
{
    if (chooser_) {
        // The response handler carries `this`, so it is cut before the dialog is destroyed and can
        // no longer call into a half-destroyed object.
        g_signal_handlers_disconnect_by_data(chooser_, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
        g_object_unref(chooser_);
    }
    customToolbar_.reset();
    if (actions_)
        g_object_unref(actions_);
    if (window_) {
        // These handlers carry `this` as well, so they are cut while ui_ can still find the menu
        // items.
        for (const TypeItem& item : kTypeItems)
            if (GObject* menuItem = ui_.object(item.id))
                g_signal_handlers_disconnect_by_data(menuItem, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }
}

void BuildWindow::addEditorPages()
{
    if (!stack_)
        return;
    // A page's place in this array becomes its name in the stack: terrain is "4", multiStandard
    // "7". Moving an entry renames the pages after it, so the empty places 0 and 3 have to stay.
    GtkWidget* pages[] = {
        nullptr,         base_.view(), standard_.view(),     nullptr,
        terrain_.view(), path_.view(), multiGeneric_.view(), multiStandard_.view(),
    };
    int index = 0;
    for (GtkWidget* page : pages) {
        // Pages without an editor (none, the particle emitter's, or one whose
        // file is missing) stay empty.
        GtkWidget* child = page ? page : gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // GtkStack only switches to a child that is itself visible, so each page is shown before
        // the final call selects "0".
        gtk_widget_show(child);
        gtk_stack_add_named(stack_, child, std::to_string(index).c_str());
        ++index;
    }
    gtk_stack_set_visible_child_name(stack_, "0");
}

void BuildWindow::addActions()
{
    struct Command {
        const char* name;
        void (BuildWindow::*run)();
    };
    // Static because each action keeps a pointer to its entry here and reads it at every
    // activation, long after this function has returned.
    static constexpr Command kCommands[] = {
        {"copy", &BuildWindow::copy},
        {"delete", &BuildWindow::deleteSelection},
        {"rotate-left", &BuildWindow::rotateLeft},
        {"rotate-right", &BuildWindow::rotateRight},
        {"align-to-grid", &BuildWindow::alignToGrid},
        {"reset-rotation", &BuildWindow::resetRotation},
        {"load-object-group", &BuildWindow::beginLoadObjectGroup},
        {"save-object-group", &BuildWindow::beginSaveObjectGroup},
    };
    actions_ = g_simple_action_group_new();
    for (const Command& command : kCommands) {
        GSimpleAction* action = g_simple_action_new(command.name, nullptr);
        // One handler serves all the commands: it finds its method through this pointer. The
        // const_cast only satisfies the void* parameter; the entry is read back as const.
        g_object_set_data(G_OBJECT(action), "quelora-command", const_cast<Command*>(&command));
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, BuildWindow* self) {
                             const auto* command = static_cast<const Command*>(
                                 g_object_get_data(G_OBJECT(action), "quelora-command"));
                             (self->*(command->run))();
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
        // The action map took its own reference, so ours is dropped and the action lives as long
        // as the group.
        g_object_unref(action);
    }
    // Unlike the commands above, this action takes a parameter, the type as a 32-bit integer, so
    // it is made apart from the table.
    GSimpleAction* changeType = g_simple_action_new("change-object-type", G_VARIANT_TYPE_INT32);
    g_signal_connect(changeType, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* type, BuildWindow* self) {
                         self->changeObjectType(g_variant_get_int32(type));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(changeType));
    g_object_unref(changeType);
    // This is what lets a widget inside the window name an action as "build.copy". The window
    // takes its own reference to the group; ours stays in actions_ for action() to use.
    gtk_widget_insert_action_group(GTK_WIDGET(window_), kActionPrefix, G_ACTION_GROUP(actions_));
}

void BuildWindow::connectTypeMenu()
{
    for (const TypeItem& item : kTypeItems) {
        GObject* menuItem = ui_.object(item.id);
        if (!menuItem)
            continue;
        // The number itself is packed into the pointer, so there is nothing to free. kModelType is
        // 0 and is stored as null, which reads back as 0.
        g_object_set_data(menuItem, "quelora-object-type", GINT_TO_POINTER(item.type));
        g_signal_connect(menuItem, "activate", G_CALLBACK(+[](GObject* menuItem, BuildWindow* self) {
                             self->changeObjectType(
                                 GPOINTER_TO_INT(g_object_get_data(menuItem, "quelora-object-type")));
                         }),
                         this);
    }
}

void BuildWindow::arrangeToolbar(ConfigFile* preferences)
{
    if (!toolbar_)
        return;
    // Only items whose widget the interface file really has are offered, so a missing one shortens
    // the list instead of passing null on.
    std::vector<CustomToolbar::Item> items;
    for (const ToolbarItem& item : kToolbarItems)
        if (GtkWidget* widget = ui_.widget(item.uiId))
            items.push_back({item.id, GTK_TOOL_ITEM(widget)});
    customToolbar_ = std::make_unique<CustomToolbar>(
        toolbar_, kToolbarKey, std::move(items),
        std::vector<std::string>(std::begin(kDefaultToolbar), std::end(kDefaultToolbar)), preferences);
}

// Null for an unknown name, and for every name when the window could not be loaded, since the
// group is then never made.
GAction* BuildWindow::action(const char* name) const
{
    return actions_ ? g_action_map_lookup_action(G_ACTION_MAP(actions_), name) : nullptr;
}

void BuildWindow::setMainWindow(GtkWindow* mainWindow)
{
    mainWindow_ = mainWindow;
    if (window_)
        gtk_window_set_transient_for(window_, mainWindow);
}

void BuildWindow::show()
{
    if (window_ && !gtk_widget_get_visible(GTK_WIDGET(window_)))
        gtk_widget_show(GTK_WIDGET(window_));
}

void BuildWindow::present()
{
    if (window_)
        gtk_window_present(window_);
}

void BuildWindow::hide()
{
    if (window_)
        gtk_widget_hide(GTK_WIDGET(window_));
}

// Null both without a world and when the world has no build manager; callers check it on each call
// and keep no pointer between calls.
BuildManager* BuildWindow::manager() const
{
    World* world = world_();
    return world ? world->buildManager() : nullptr;
}

void BuildWindow::buildKey(int key)
{
    if (World* world = world_())
        world->buildKeyPress(key);
}

void BuildWindow::copy()
{
    buildKey(kCopyKey);
}

void BuildWindow::deleteSelection()
{
    buildKey(kDeleteKey);
}

void BuildWindow::rotateLeft()
{
    buildKey(kRotateLeftKey);
}

void BuildWindow::rotateRight()
{
    buildKey(kRotateRightKey);
}

void BuildWindow::alignToGrid()
{
    if (BuildManager* manager = this->manager())
        manager->alignToGrid();
}

void BuildWindow::resetRotation()
{
    if (BuildManager* manager = this->manager())
        manager->resetRotation();
}

// Having no build manager gives -1, the same answer as a file that was not read.
int BuildWindow::loadObjectGroup(const std::string& path)
{
    BuildManager* manager = this->manager();
    return manager ? manager->loadObjectGroupFile(path) : -1;
}

bool BuildWindow::saveObjectGroup(const std::string& path)
{
    BuildManager* manager = this->manager();
    return manager && manager->saveSelectionFile(path);
}

void BuildWindow::changeObjectType(int type)
{
    if (BuildManager* manager = this->manager())
        manager->changeObjectType(type);
}

void BuildWindow::returnFocus()
{
    if (mainWindow_)
        gtk_window_present(mainWindow_);
}

void BuildWindow::beginLoadObjectGroup()
{
    chooseFile(GTK_FILE_CHOOSER_ACTION_OPEN, [this](const std::string& path) { loadObjectGroup(path); });
}

void BuildWindow::beginSaveObjectGroup()
{
    chooseFile(GTK_FILE_CHOOSER_ACTION_SAVE, [this](const std::string& path) { saveObjectGroup(path); });
}

// Returns at once after showing the dialog; the answer arrives later in the response handler.
// chooser_ is set for exactly that time and chosen_ holds what to do with the path.
void BuildWindow::chooseFile(GtkFileChooserAction mode, std::function<void(const std::string&)> chosen)
{
    if (chooser_)
        return; // one question at a time
    const bool open = mode == GTK_FILE_CHOOSER_ACTION_OPEN;
    chooser_ = gtk_file_chooser_native_new(open ? "Load Object Group" : "Save Object Group", window_, mode,
                                           open ? "_Open" : "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(chooser_);
    GtkFileFilter* groups = gtk_file_filter_new();
    if (open) {
        gtk_file_filter_set_name(groups, "Object groups (awg, tsv)");
        gtk_file_filter_add_pattern(groups, "*.awg");
        gtk_file_filter_add_pattern(groups, "*.tsv");
    } else {
        gtk_file_filter_set_name(groups, "Tab-separated object groups (tsv)");
        gtk_file_filter_add_pattern(groups, "*.tsv");
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, "group.tsv");
    }
    // The chooser takes over the new filter's floating reference, so neither filter is released
    // here.
    gtk_file_chooser_add_filter(chooser, groups);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    chosen_ = std::move(chosen);
    g_signal_connect(chooser_, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, BuildWindow* self) {
                         std::string path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                             // A chosen file without a local path gives null, which becomes an
                             // empty path and is then treated like a cancel.
                             path = file ? file : "";
                             g_free(file);
                         }
                         // The callback is moved out and chooser_ cleared before it runs, so the
                         // callback could itself open another chooser without being stopped by the
                         // check at the top of chooseFile.
                         auto chosen = std::move(self->chosen_);
                         self->chosen_ = nullptr;
                         g_signal_handlers_disconnect_by_data(dialog, self);
                         g_object_unref(self->chooser_);
                         self->chooser_ = nullptr;
                         if (!path.empty() && chosen)
                             chosen(path);
                     }),
                     this);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

} // namespace zkfrontend
