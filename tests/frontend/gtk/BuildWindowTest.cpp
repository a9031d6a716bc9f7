// The build window under the test display: which editor each type shows and
// how it is named, the path editor's callbacks across window updates (a
// deleted build input handler is never called), each kind of world object
// filling its editor and reading it back, a world's path edited
// through the point table and its real handler, the toolbar's commands and a
// picture of the window against a committed reference.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ConfigFile.h"
#include "frontend/gtk/BuildWindow.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/editors/EditorSupport.h"
#include "objects/PathObject.h"
#include "tests/frontend/gtk/DisplayTest.h"
#include "tests/frontend/gtk/PrivateHome.h"
#include "tests/frontend/gtk/UserEdits.h"
#include "tests/frontend/gtk/WindowPicture.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "world/BuildManager.h"
#include "world/World.h"

using namespace zkfrontend;

namespace {

using BuildWindowTest = zktest::DisplayTest;

// The stack's pages are named "0" to "7" and the tests compare those names. GTK answers null when
// no page is visible, and a std::string must not be built from null, so that case becomes the
// empty string.
std::string shownPage(BuildWindow& window)
{
    const char* name = gtk_stack_get_visible_child_name(window.editorStack());
    return name ? name : "";
}

// Every label's text under a widget, the toolbar's included.
void collectLabels(GtkWidget* widget, std::vector<std::string>& texts)
{
    if (GTK_IS_LABEL(widget))
        texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
    // forall also visits a container's internal children, which gtk_container_foreach leaves out;
    // labels inside composite widgets such as tool buttons would otherwise be missed. The walk
    // recurses depth first, so texts come out in widget order.
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer texts) {
                // GTK takes a plain C callback, so the lambda can capture nothing and the vector
                // travels through the user data pointer. The type here must match the address
                // passed as the last argument, since the compiler cannot check the cast.
                collectLabels(child, *static_cast<std::vector<std::string>*>(texts));
            },
            &texts);
}

// The neutral title must hold in two states: a window that has never shown an editor, and one that
// has gone back to no editor. "Unknown" is the title of the base editor, so finding it in any
// label would mean that the empty window claims to show an object.
TEST_F(BuildWindowTest, TheEmptyWindowNamesNoKindOfObject)
{
    BuildWindow window([] { return nullptr; });
    ASSERT_TRUE(window.loaded());
    gtk_widget_show(GTK_WIDGET(window.window()));
    // A widget counts as drawable only when it is both visible and mapped, so the window has to be
    // shown and its events handled before the title is checked.
    settle();
    GtkWidget* title = GTK_WIDGET(window.objectTypeTitle());
    EXPECT_TRUE(gtk_widget_is_drawable(title));
    EXPECT_EQ(editors::labelText(window.objectTypeTitle()), "Object Type");
    std::vector<std::string> texts;
    collectLabels(GTK_WIDGET(window.window()), texts);
    for (const std::string& text : texts)
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;

    // A selection came and went: the same again.
    window.objectProperties()->setEditor(zk::OBJECT_EDITOR_STANDARD);
    // The standard editor has just set the title to "3D Model"; choosing no editor has to put the
    // neutral title back as well as switch the page.
    window.objectProperties()->setEditor(zk::OBJECT_EDITOR_NONE);
    EXPECT_EQ(editors::labelText(window.objectTypeTitle()), "Object Type");
    EXPECT_EQ(shownPage(window), "0");
}

// One table covers the whole mapping from a requested editor type to page, reported type, title
// and current editor. A new editor type needs a row here and, if it has an editor of its own, a
// line among the typed getters below.
TEST_F(BuildWindowTest, EachTypeShowsItsEditor)
{
    BuildWindow window([] { return nullptr; });
    ASSERT_TRUE(window.loaded());
    zk::IObjectProperties* properties = window.objectProperties();
    EXPECT_EQ(properties->getEditorType(), zk::OBJECT_EDITOR_NONE);
    EXPECT_EQ(shownPage(window), "0");
    EXPECT_EQ(properties->getCurrentEditor(), nullptr);

    // The requested and the reported type are separate because a type without its own editor falls
    // back to the base editor. For example, OBJECT_EDITOR_PARTICLE_EMITTER is requested, but page
    // "1" is shown and OBJECT_EDITOR_BASE is reported.
    struct Row {
        zk::ObjectEditorType type;
        const char* page;
        zk::ObjectEditorType reported;
        const char* title;
        zk::IBaseObjectEditor* current;
    };
    const Row rows[] = {
        {zk::OBJECT_EDITOR_STANDARD, "2", zk::OBJECT_EDITOR_STANDARD, "3D Model",
         window.standardObjectEditor().editorInterface()},
        {zk::OBJECT_EDITOR_TERRAIN, "4", zk::OBJECT_EDITOR_TERRAIN, "Terrain",
         window.terrainObjectEditor().editorInterface()},
        {zk::OBJECT_EDITOR_PATH, "5", zk::OBJECT_EDITOR_PATH, "Path", window.pathObjectEditor().editorInterface()},
        {zk::OBJECT_EDITOR_MULTI_GENERIC, "6", zk::OBJECT_EDITOR_MULTI_GENERIC, "Multiple",
         window.multiGenericObjectEditor().editorInterface()},
        {zk::OBJECT_EDITOR_MULTI_STANDARD, "7", zk::OBJECT_EDITOR_MULTI_STANDARD, "3D Model",
         window.multiStandardObjectEditor().editorInterface()},
        {zk::OBJECT_EDITOR_BASE, "1", zk::OBJECT_EDITOR_BASE, "Unknown", window.baseObjectEditor().editorInterface()},
        // No emitter editor here: the emitter fills the base editor.
        {zk::OBJECT_EDITOR_PARTICLE_EMITTER, "1", zk::OBJECT_EDITOR_BASE, "Unknown",
         window.baseObjectEditor().editorInterface()},
        // No selection: the empty page and no editor, so that nothing is
        // filled or read back.
        {zk::OBJECT_EDITOR_NONE, "0", zk::OBJECT_EDITOR_NONE, "Object Type", nullptr},
        {static_cast<zk::ObjectEditorType>(42), "1", zk::OBJECT_EDITOR_BASE, "Unknown",
         window.baseObjectEditor().editorInterface()},
    };
    // The rows share one window, so each one is also a change from the row before it. The
    // undefined type 42 follows OBJECT_EDITOR_NONE: the window must go from page "0" to page "1",
    // so the fallback cannot pass merely because the base editor was still showing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        properties->setEditor(row.type);
        EXPECT_EQ(shownPage(window), row.page);
        EXPECT_EQ(properties->getEditorType(), row.reported);
        EXPECT_EQ(editors::labelText(window.objectTypeTitle()), row.title);
        EXPECT_EQ(properties->getCurrentEditor(), row.current);
    }

    // The typed getters answer whatever is shown.
    EXPECT_EQ(properties->getBaseObjectEditor(), window.baseObjectEditor().editorInterface());
    EXPECT_EQ(properties->getStandardObjectEditor(), window.standardObjectEditor().editorInterface());
    EXPECT_EQ(properties->getTerrainObjectEditor(), window.terrainObjectEditor().editorInterface());
    EXPECT_EQ(properties->getPathObjectEditor(), window.pathObjectEditor().editorInterface());
    EXPECT_EQ(properties->getMultiGenericObjectEditor(), window.multiGenericObjectEditor().editorInterface());
    EXPECT_EQ(properties->getMultiStandardObjectEditor(), window.multiStandardObjectEditor().editorInterface());
    // An emitter can be requested and is shown in the base editor, yet its typed getter answers
    // null. Code that asks for the emitter editor has to check for that.
    EXPECT_EQ(properties->getParticleEmitterObjectEditor(), nullptr);
    // The comparisons above would also hold if both sides were null, so the six editors are
    // checked for existence separately.
    for (auto* editor : std::vector<zk::IBaseObjectEditor*>{
             properties->getBaseObjectEditor(), properties->getStandardObjectEditor(),
             properties->getTerrainObjectEditor(), properties->getPathObjectEditor(),
             properties->getMultiGenericObjectEditor(), properties->getMultiStandardObjectEditor()})
        EXPECT_NE(editor, nullptr);
}

using zktest::editCell;

// Stands in for a path's build input handler and counts the edits that arrive. insertPoint is not
// counted and answers a default point; the tests using this class edit existing points only.
class CountingCallbacks final : public zk::IPathObjectEditor::Callbacks {
public:
    void selectPoint(int) override { ++calls; }
    // The comma operator counts the call first and then returns the index it was given, as if the
    // point had kept its place in the time order.
    int setPointTimestamp(int index, double) override { return ++calls, index; }
    void setPointPosition(int, double, double, double) override { ++calls; }
    void setPointRotation(int, double, double, double, double) override { ++calls; }
    zkobjects::PathObjectPoint insertPoint(int) override { return {}; }
    int calls = 0;
};

// The building tools' window updates around a path's build input handler:
// each step is what they call; `reaches` says whether a point edit made
// afterwards reaches the handler.
TEST_F(BuildWindowTest, PathEditsReachOnlyALiveHandler)
{
    // One window and one handler go through all the rows, so each row starts in the state the
    // previous one left and the order of the rows is part of the test.
    BuildWindow window([] { return nullptr; });
    ASSERT_TRUE(window.loaded());
    zk::IObjectProperties* properties = window.objectProperties();
    zk::IPathObjectEditor* path = properties->getPathObjectEditor();
    auto& controller = window.pathObjectEditor();
    // The edit after each row is made in row 1, so the path needs at least two points; the second
    // gets a time of its own.
    std::vector<zkobjects::PathObjectPoint> points(2);
    points[1].timeOffset = 1.0f;

    // The handler stays alive for the whole test, so a call that should not come is counted
    // instead of reaching a destroyed object. It is declared after the window and therefore
    // destroyed before it, and the last row leaves it unregistered by then.
    CountingCallbacks handler;
    enum Step { Register, Unregister, Show0, Show5, Show2, Show6 };
    struct Row {
        const char* what;
        std::vector<Step> steps;
        bool reaches;
    };
    // A single switch to no editor must not drop the handler, because an update passes through
    // that state before showing the path again. The second row goes path, none, path and keeps it.
    // The fourth row ends on none and the fifth starts with none again, so the path that follows
    // has no handler. Showing another kind of editor drops it too, and only a new Register brings
    // edits back.
    const Row rows[] = {
        {"a path selected alone: handler made, then the update", {Register, Show0, Show5}, true},
        {"a key moved a point: the same handler, another update", {Show0, Show5}, true},
        {"and another", {Show0, Show5}, true},
        {"deselected: update to nothing, handler deleted", {Show0}, false},
        {"then selected by cell: no handler is made", {Show0, Show5}, false},
        {"selected alone again", {Register, Show0, Show5}, true},
        {"a second object joined: handler deleted in the update", {Show0, Show6}, false},
        {"the second left again: no handler", {Show0, Show5}, false},
        {"a new handler", {Register, Show0, Show5}, true},
        {"a standard object replaced it", {Show0, Show2}, false},
        {"a path of a changed type, shown without an update", {Show5}, false},
        {"a handler that unregisters itself", {Register, Show0, Show5, Unregister}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (Step step : row.steps) {
            switch (step) {
            case Register:
                path->setCallbackHandler(&handler);
                break;
            case Unregister:
                path->setCallbackHandler(nullptr);
                break;
            case Show0:
                properties->setEditor(zk::OBJECT_EDITOR_NONE);
                break;
            case Show5:
                properties->setEditor(zk::OBJECT_EDITOR_PATH);
                // The points are filled in after the page is chosen, the order in which an update
                // shows a path.
                path->setPoints(points.data(), points.size());
                break;
            case Show2:
                properties->setEditor(zk::OBJECT_EDITOR_STANDARD);
                break;
            case Show6:
                properties->setEditor(zk::OBJECT_EDITOR_MULTI_GENERIC);
                break;
            }
        }
        // Reset after the steps, so that callbacks caused by the update itself are not mistaken
        // for the edit.
        handler.calls = 0;
        // This calls the controller directly and not through the table widget, so the edit can
        // also be tried while another page is showing. Changing one coordinate makes exactly one
        // callback, hence the expected 1.
        controller.editCell(1, editors::PathObjectEditorController::kX, "2");
        EXPECT_EQ(handler.calls, row.reaches ? 1 : 0);
    }
}

// Covers the window before any world exists: the world getter answers null, and commands, file
// functions, showing and closing all have to cope with that.
TEST_F(BuildWindowTest, ToolbarAndCommandsWithoutAWorld)
{
    BuildWindow window([] { return nullptr; });
    ASSERT_TRUE(window.loaded());
    // The commands in their order, each with its action.
    std::vector<std::string> labels;
    // Each toolbar item is turned into a word, so that order and content are compared in one step.
    // Separators become "|", and an item that is neither button nor separator is listed as the
    // type item.
    for (int i = 0; i < gtk_toolbar_get_n_items(window.toolbar()); ++i) {
        GtkToolItem* item = gtk_toolbar_get_nth_item(window.toolbar(), i);
        if (GTK_IS_TOOL_BUTTON(item))
            labels.push_back(gtk_tool_button_get_label(GTK_TOOL_BUTTON(item)));
        else if (GTK_IS_SEPARATOR_TOOL_ITEM(item))
            labels.push_back("|");
        else
            labels.push_back("Object Type");
    }
    // The default set (aligning and resetting the rotation are offered when
    // the user customises the toolbar).
    EXPECT_EQ(labels, (std::vector<std::string>{"Copy", "Rotate left", "Rotate right", "Delete", "|",
                                                "Load Object Group", "Save Object Group", "Object Type"}));
    // Without a world every command does nothing.
    for (const char* name : {"copy", "delete", "rotate-left", "rotate-right", "align-to-grid", "reset-rotation"}) {
        GAction* action = window.action(name);
        ASSERT_NE(action, nullptr) << name;
        // The actions stay enabled without a world, so nothing stops a click from arriving; each
        // command has to deal with the null world itself.
        EXPECT_TRUE(g_action_get_enabled(action));
        g_action_activate(action, nullptr);
    }
    // This action takes the new type as a 32-bit integer parameter, unlike the commands above. The
    // new variant is floating and is consumed by the activation, so it needs no unref.
    g_action_activate(window.action("change-object-type"), g_variant_new_int32(BuildWindow::kPathType));
    // Loading reports failure as -1, which keeps it apart from a count of loaded objects; saving
    // reports it as false.
    EXPECT_EQ(window.loadObjectGroup("/nonexistent/group.tsv"), -1);
    EXPECT_FALSE(window.saveObjectGroup("/nonexistent/group.tsv"));
    // Closing hides the window; it can be shown again.
    window.show();
    settle();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.window())));
    // Closing asks the window as its close button would, and the request is handled from the main
    // loop, hence the settle() after it. GTK's default answer to a delete event destroys the
    // window, so it must be hidden instead for the later show() to work.
    gtk_window_close(window.window());
    settle();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.window())));
    window.show();
    settle();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.window())));
    window.hide();
}

// The user's toolbar layout is kept under "buildToolbar" and read back by
// the next window; the "Object Type" item keeps its title off the toolbar.
TEST_F(BuildWindowTest, ToolbarLayoutIsTheUsersAndIsKept)
{
    // Declared outside the inner block so that it outlives the first window: it is the one thing
    // that carries the layout over to the second.
    ConfigFile preferences;
    using Ids = std::vector<std::string>;
    {
        BuildWindow window([] { return nullptr; }, &preferences);
        ASSERT_TRUE(window.loaded());
        CustomToolbar* toolbar = window.customToolbar();
        ASSERT_NE(toolbar, nullptr);
        EXPECT_EQ(toolbar->key(), "buildToolbar");
        EXPECT_EQ(toolbar->allowed(), (Ids{"Copy", "Delete", "Rotate left", "Rotate right", "Align To Grid",
                                           "Reset Rotation", "Load Object Group", "Save Object Group", "Object Type",
                                           "Separator", "Space", "Flexible Space", "Customise"}));
        EXPECT_FALSE(preferences.contains("buildToolbar")) << "nothing saved before the user changes it";
        toolbar->setLayout({"Align To Grid", "Reset Rotation", "Space", "Copy"});
        // A changed layout is written at once as item names joined by commas, without waiting for
        // the window to close.
        EXPECT_EQ(preferences.getString("buildToolbar", ""), "Align To Grid,Reset Rotation,Space,Copy");
        // Off the toolbar, the type item still takes the shown editor's name.
        window.objectProperties()->setEditor(zk::OBJECT_EDITOR_PATH);
        EXPECT_STREQ(gtk_label_get_text(window.objectTypeTitle()), "Path");
        toolbar->setLayout({"Object Type", "Copy"});
        GtkToolItem* first = gtk_toolbar_get_nth_item(window.toolbar(), 0);
        // The title set while the item was off the toolbar must appear once it is back, so the
        // item and its label have to survive being removed.
        EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(window.objectTypeTitle()), GTK_WIDGET(first)));
        EXPECT_STREQ(gtk_label_get_text(window.objectTypeTitle()), "Path");
        window.objectProperties()->setEditor(zk::OBJECT_EDITOR_TERRAIN);
        EXPECT_STREQ(gtk_label_get_text(window.objectTypeTitle()), "Terrain");
        // The layout with the type item has overwritten the saved one, so the first layout is set
        // again for the second window to read.
        toolbar->setLayout({"Align To Grid", "Reset Rotation", "Space", "Copy"});
    }
    BuildWindow again([] { return nullptr; }, &preferences);
    ASSERT_NE(again.customToolbar(), nullptr);
    EXPECT_EQ(again.customToolbar()->layout(), (Ids{"Align To Grid", "Reset Rotation", "Space", "Copy"}));
    EXPECT_EQ(gtk_toolbar_get_n_items(again.toolbar()), 4);
    // The toolbar's buttons act through the window's actions.
    EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(gtk_toolbar_get_nth_item(again.toolbar(), 0))),
                 "build.align-to-grid");
}

// Without its interface files the window has no editors: the building
// tools find none and carry on.
TEST_F(BuildWindowTest, MissingInterfaceFilesLeaveNoEditors)
{
    const char* kept = std::getenv("QUELORA_RESOURCES");
    // Copied before setenv, because changing the environment may invalidate the pointer that
    // getenv returned.
    const std::string previous = kept ? kept : "";
    setenv("QUELORA_RESOURCES", "/nonexistent-quelora-resources", 1);
    {
        // Constructed after the variable is changed, so that it looks for its interface files in
        // the missing directory. The block ends its life before the variable is restored.
        BuildWindow window([] { return nullptr; });
        EXPECT_FALSE(window.loaded());
        zk::IObjectProperties* properties = window.objectProperties();
        ASSERT_NE(properties, nullptr);
        // Walks the editor types by number from none to the last one. Even types that normally
        // fall back to the base editor must give null here, since that editor does not exist
        // either.
        for (int type = zk::OBJECT_EDITOR_NONE; type <= zk::OBJECT_EDITOR_MULTI_STANDARD; ++type) {
            properties->setEditor(static_cast<zk::ObjectEditorType>(type));
            EXPECT_EQ(properties->getCurrentEditor(), nullptr) << type;
        }
        EXPECT_EQ(properties->getBaseObjectEditor(), nullptr);
        EXPECT_EQ(properties->getPathObjectEditor(), nullptr);
        // Without the interface files there are no actions, so a caller gets null here and must
        // not activate it unchecked.
        EXPECT_EQ(window.action("copy"), nullptr);
        window.show();
        window.hide();
        EXPECT_EQ(window.loadObjectGroup("/nonexistent/group.tsv"), -1);
    }
    if (previous.empty())
        unsetenv("QUELORA_RESOURCES");
    else
        setenv("QUELORA_RESOURCES", previous.c_str(), 1);
}

// A path of a world selected through the building tools: its points fill
// the table and the user's edits move them through the path's own build
// input handler; once the handler is gone the table edits only itself.
TEST_F(BuildWindowTest, PathTableEditsThePathThroughItsHandler)
{
    const zktest::PrivateHome home("buildwindow-path");

    using C = editors::PathObjectEditorController;
    zktest::RecordingDevice device;
    GtkGui gui;
    World::Options options;
    options.startObjectPath = false;
    auto world = std::make_unique<World>(&gui, &device, options);
    // The getter captures the pointer by reference, so the window sees null once the world has
    // been reset, not a stale address.
    BuildWindow window([&] { return world.get(); });
    ASSERT_TRUE(window.loaded());
    gui.setBuildWindow(&window);
    zkgui::install(&gui);

    std::shared_ptr<zkobjects::BaseObject> made = world->createObjectForType(zkobjects::OBJECT_TYPE_PATH);
    auto path = std::dynamic_pointer_cast<zkobjects::PathObject>(made);
    ASSERT_NE(path, nullptr);
    zkobjects::BaseObject::ObjectData record;
    path->getObjectData(&record);
    // The last three lines are the three points. The third number of a point is its y: -0.25 in
    // the second one is what the table shows as "-0.250" below.
    record.data = "1\nroute\n0 0\n0 0 0 0 0 1 0 0\n1.5 2 -0.25 10 0 1 0 0\n4 1 1 1 0 1 0 0\n";
    path->setObjectData(record);
    path->load(false);
    ASSERT_EQ(path->points().size(), 3u);

    BuildManager& manager = *world->buildManager();
    // Selecting the path alone creates its handler and updates the window, which the edits below
    // depend on.
    manager.toggleSelected(path, {}, true);
    zk::IObjectProperties* properties = window.objectProperties();
    EXPECT_EQ(properties->getEditorType(), zk::OBJECT_EDITOR_PATH);
    C& table = window.pathObjectEditor();
    EXPECT_EQ(table.cellText(1, C::kY), "-0.250");
    EXPECT_EQ(editors::labelText(window.objectTypeTitle()), "Path");

    editCell(table.table(), 1, C::kY, "3");
    EXPECT_DOUBLE_EQ(path->points()[1].position.y, 3.0);
    // A later time: the point moves to the end of the path and of the table.
    editCell(table.table(), 0, C::kTime, "9");
    // The first point gets time 9, so the order becomes 1.5, 4, 9. It is now at index 2 and the
    // selected row follows it, while the former second point moves up to row 0 and brings its y of
    // 3 along.
    EXPECT_FLOAT_EQ(path->points()[2].timeOffset, 9.0f);
    EXPECT_EQ(table.cellText(2, C::kTime), "9.000");
    EXPECT_EQ(table.cellText(0, C::kY), "3.000");
    EXPECT_EQ(table.selectedRow(), 2);

    // Deselected: the handler is deleted. Selected again by cell, which makes
    // no handler: the table's edits reach nothing.
    manager.deselectAll();
    // Adding to the selection does not refresh the window, so the update is asked for explicitly;
    // otherwise the editor would not show the path again.
    manager.addToSelection(path, {});
    manager.updatePropertiesWindow();
    EXPECT_EQ(properties->getEditorType(), zk::OBJECT_EDITOR_PATH);
    editCell(table.table(), 0, C::kY, "7");
    // The path keeps its y of 3 while the cell shows 7: without a handler the two may differ until
    // the next update.
    EXPECT_DOUBLE_EQ(path->points()[0].position.y, 3.0);
    EXPECT_EQ(table.cellText(0, C::kY), "7.000");
    manager.undo();
    manager.deselectAll();

    // The world goes first, while the gui and window it may still use exist. Left to the end of
    // the scope, the window would be destroyed before it, being declared later.
    world.reset();
    zkgui::install(nullptr);
    gui.setBuildWindow(nullptr);
}

// Each kind of world object fills its editor and reads the user's edit
// back; left as shown, nothing changes.
TEST_F(BuildWindowTest, WorldObjectsFillTheirEditorsAndReadThemBack)
{
    const zktest::PrivateHome home("buildwindow-objects");
    zktest::RecordingDevice device;
    GtkGui gui;
    World::Options options;
    options.startObjectPath = false;
    auto world = std::make_unique<World>(&gui, &device, options);
    BuildWindow window([&] { return world.get(); });
    ASSERT_TRUE(window.loaded());
    zk::IObjectProperties* properties = window.objectProperties();

    // Each row carries its own way to read the editor, to make the user's edit and to read the
    // object afterwards, so one loop can serve all kinds.
    struct Row {
        const char* what;
        int type;
        std::string model;
        std::string data;
        zk::ObjectEditorType shown;
        std::function<std::string()> showing; // what the editor shows
        std::string expectShown;
        std::function<void()> edit;                              // the user's edit
        std::function<std::string(zkobjects::BaseObject&)> read; // the object afterwards
        std::string expectRead;
    };
    // The plain object's data holds a zero byte, so its length of 10 is given explicitly;
    // otherwise the string would end at "raw". It must pass through the editor byte for byte. The
    // model name has the lone byte 0xE9, which is not valid UTF-8 and cannot be put into a GTK
    // entry, so it shows as the replacement character U+FFFD, the bytes EF BF BD.
    const Row rows[] = {
        {"plain object", 1, "", std::string("raw\0bytes\xff", 10), zk::OBJECT_EDITOR_BASE,
         [&] { return window.baseObjectEditor().editorInterface()->getData(); }, std::string("raw\0bytes\xff", 10),
         [&] { zktest::typeInto(window.baseObjectEditor().data(), "new data"); },
         [](zkobjects::BaseObject& o) { return o.data(); }, "new data"},
        {"3D model", 0, "caf\xe9.rwx", "", zk::OBJECT_EDITOR_STANDARD,
         [&] { return std::string(gtk_entry_get_text(window.standardObjectEditor().model())); }, "caf\xef\xbf\xbd.rwx",
         [&] { gtk_entry_set_text(window.standardObjectEditor().model(), "box.rwx"); },
         [](zkobjects::BaseObject& o) { return o.model(); }, "box.rwx"},
        {"particle emitter (in the base editor)", 2, "", "", zk::OBJECT_EDITOR_BASE,
         [&] { return window.baseObjectEditor().editorInterface()->getData(); }, "",
         [&] { zktest::typeInto(window.baseObjectEditor().data(), "x"); },
         [](zkobjects::BaseObject& o) { return o.data(); }, "x"},
        {"path", 3, "", "1\nroute\n0 0\n0 0 0 0 0 1 0 0\n", zk::OBJECT_EDITOR_PATH,
         [&] { return std::string(gtk_entry_get_text(window.pathObjectEditor().name())); }, "route",
         [&] { gtk_entry_set_text(window.pathObjectEditor().name(), "tour"); },
         [](zkobjects::BaseObject& o) { return dynamic_cast<zkobjects::PathObject&>(o).name(); }, "tour"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::shared_ptr<zkobjects::BaseObject> object = world->createObjectForType(row.type);
        ASSERT_NE(object, nullptr);
        zkobjects::BaseObject::ObjectData record;
        object->getObjectData(&record);
        record.model = row.model;
        record.data = row.data;
        record.owner = 7;
        object->setObjectData(record);
        object->load(false);

        // Goes through no editor first, as an update by the building tools does, so that every
        // object starts from the empty page.
        properties->setEditor(zk::OBJECT_EDITOR_NONE);
        properties->setEditor(static_cast<zk::ObjectEditorType>(object->getSingleObjectEditorType()));
        EXPECT_EQ(properties->getEditorType(), row.shown);
        object->setupPropertyEditor(properties);
        EXPECT_EQ(row.showing(), row.expectShown);
        if (row.type != zkobjects::OBJECT_TYPE_PATH) { // a path always reads its name back
            // Reading back an untouched editor must report no change. This matters for the model
            // name with the invalid byte: the entry holds the replacement character, and taking
            // that as an edit would overwrite the object's real name.
            EXPECT_FALSE(object->updateFromPropertyEditor(properties)) << "left as shown";
        }
        row.edit();
        EXPECT_TRUE(object->updateFromPropertyEditor(properties));
        EXPECT_EQ(row.read(*object), row.expectRead);
    }
    world.reset();
}

// The picture of the window showing a standard object against the
// committed reference: a changed layout shows up here. Set
// QUELORA_UPDATE_REFERENCE=1 to write a new reference.
TEST_F(BuildWindowTest, LooksLikeTheReference)
{
    // The picture is taken at this fixed size, so changing either number calls for a new
    // reference.
    constexpr int kWidth = 640;
    constexpr int kHeight = 420;
    const std::string reference = QUELORA_SOURCE_DIR "/tests/frontend/gtk/data/build_window.png";

    BuildWindow window([] { return nullptr; });
    ASSERT_TRUE(window.loaded());
    zk::IObjectProperties* properties = window.objectProperties();
    properties->setEditor(zk::OBJECT_EDITOR_STANDARD);
    zk::IStandardObjectEditor* editor = properties->getStandardObjectEditor();
    // Fixed values are put straight into the editor without a world or object, so the picture
    // depends on the window's layout and not on any loaded data.
    editor->setModel("tree01.rwx");
    editor->setDescription("A tree");
    editor->setAction("create color green, scale 1.5");
    editor->setOwner(101);
    editor->setOwnerName("alice");
    editor->setBuildDate(1700000000);

    GtkWidget* top = GTK_WIDGET(window.window());
    // The default size takes effect when the window is first shown, so it is set before that.
    gtk_window_set_default_size(window.window(), kWidth, kHeight);
    gtk_widget_show(top);
    settle();
    zktest::expectLooksLikeReference(top, kWidth, kHeight, reference);
}

} // namespace
