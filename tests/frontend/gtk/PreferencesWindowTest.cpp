// The preferences window under the test display: what it shows for the
// stored preferences, what closing it writes to the preferences file, the
// renderer list and the volume controls that follow the sound box.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtk/gtk.h>

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/PreferencesWindow.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"

using namespace zkfrontend;

namespace {

// Preferences in a folder of this test process.
const std::string& preferencesPath()
{
    // The lambda runs on the first call alone, so the folders are made and the environment is set
    // once per process; later calls return the stored path.
    static const std::string path = [] {
        const char* root = std::getenv("QUELORA_TEST_TMP");
        // An unset or empty variable falls back to /tmp. The process id keeps test processes that
        // run side by side out of each other's file: process 1234 would use /tmp/prefs-1234.
        const std::string base = std::string(root && *root ? root : "/tmp") + "/prefs-" + std::to_string(getpid());
        zk::paths::createFolders(base + "/config", 0700);
        // Set before zk::paths is asked for the preferences folder below, so that the answer can
        // follow it; the last argument replaces a value already in the environment.
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        zk::paths::createFolders(zk::paths::preferencesFolder(), 0700);
        return zk::paths::preferencesFile();
    }();
    return path;
}

// A test normally calls store(), builds a ConfigFile on the same path and passes it to open(). It
// then ends the window in one of two ways: closeAndRead() commits the fields, while
// gtk_widget_destroy() drops the window without a commit.
class PreferencesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        // Tests that don't call store() rely on this to start from no stored values. The result is
        // ignored, since a file that isn't there is the wanted state.
        std::remove(preferencesPath().c_str());
    }

    // Writes the preferences file.
    static void store(const std::map<std::string, std::string>& stored)
    {
        // Tables call store() once per row, so the entries of the row before must go first, or
        // they would mix with the new ones.
        std::remove(preferencesPath().c_str());
        ConfigFile file(preferencesPath());
        for (const auto& [key, value] : stored)
            file.setString(key, value);
        file.writeToFile();
    }
    // Opens the window on the preferences read from the file.
    PreferencesWindow& open(ConfigFile& preferences)
    {
        // The callback counts into this fixture, so the window must be gone before the fixture is.
        PreferencesWindow* window = PreferencesWindow::open(preferences, nullptr, [this] { ++changes_; });
        EXPECT_NE(window, nullptr);
        return *window;
    }

    // Closes the window as its close button would and reads the file back.
    ConfigFile::Values closeAndRead(PreferencesWindow& window)
    {
        bool destroyed = false;
        // Connected before the close, so the signal can't be missed. The unary plus turns the
        // captureless lambda into the plain function pointer that G_CALLBACK casts, and the flag
        // travels as user data.
        g_signal_connect(window.window(), "destroy", G_CALLBACK(+[](GtkWidget*, bool* flag) { *flag = true; }),
                         &destroyed);
        // GTK delivers the delete event later from the main loop, so the window still exists when
        // this call returns and the loop has to run before the file is read.
        gtk_window_close(window.window());
        EXPECT_TRUE(runMainLoopUntil([&] { return destroyed; }, zktest::kWaitLimitMs));
        // One close reports one change. A test that closes several windows must set changes_ back
        // to 0 in between.
        EXPECT_EQ(changes_, 1);
        // A new object on the same path, so the caller compares what reached the disk and not the
        // copy in memory that the window worked on.
        return ConfigFile(preferencesPath()).snapshot();
    }

    int changes_ = 0;
};

// Copies the text into a std::string, so that EXPECT_EQ compares characters instead of pointers.
std::string label(GtkLabel* label)
{
    return gtk_label_get_text(label);
}

// Every row fills the file, opens the window and compares all the controls. The window is then
// destroyed, not closed, so changes_ stays 0 through the whole table.
TEST_F(PreferencesWindowTest, ShowsStoredValuesOrDefaults)
{
    struct Row {
        const char* name;
        std::map<std::string, std::string> stored;
        const char* startWorld;
        const char* rendererId; // null: no item
        int anisotropy;
        const char* anisotropyLabel;
        bool antiAlias;
        bool sound;
        int volume;
        const char* volumeLabel;
    };
    // A number without a list item (7) leaves the list with nothing chosen, whereas letters fall
    // back to renderer 4. Values past a slider's end stop there: 64 shows as 16x and 150 as 100 %.
    const Row rows[] = {
        {"empty file", {}, "", "4", 4, "4x", false, true, 100, "100 %"},
        {"every key",
         {{"startworld", "Village"},
          {"renderer", "6"},
          {"max_anisotropy", "8"},
          {"multisample", "2"},
          {"sound", "0"},
          {"volume", "40"}},
         "Village",
         "6",
         8,
         "8x",
         true,
         false,
         40,
         "40 %"},
        {"renderer without an item", {{"renderer", "7"}}, "", nullptr, 4, "4x", false, true, 100, "100 %"},
        {"renderer made of letters", {{"renderer", "opengl"}}, "", "4", 4, "4x", false, true, 100, "100 %"},
        {"values beyond the sliders",
         {{"max_anisotropy", "64"}, {"volume", "150"}},
         "",
         "4",
         16,
         "16x",
         false,
         true,
         100,
         "100 %"},
        {"multisample 0 is off", {{"multisample", "0"}}, "", "4", 4, "4x", false, true, 100, "100 %"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(row.stored);
        // Lives until the end of the iteration, after the window that works on it has been
        // destroyed.
        ConfigFile preferences(preferencesPath());
        PreferencesWindow& window = open(preferences);
        EXPECT_STREQ(gtk_entry_get_text(window.startWorldEntry()), row.startWorld);
        const char* active = gtk_combo_box_get_active_id(window.rendererCombo());
        if (row.rendererId)
            EXPECT_STREQ(active, row.rendererId);
        else
            EXPECT_EQ(active, nullptr);
        EXPECT_EQ(gtk_range_get_value(window.anisotropySlider()), row.anisotropy);
        EXPECT_EQ(label(window.anisotropyLabel()), row.anisotropyLabel);
        EXPECT_EQ(gtk_toggle_button_get_active(window.antiAliasCheck()), row.antiAlias);
        EXPECT_EQ(gtk_toggle_button_get_active(window.soundCheck()), row.sound);
        EXPECT_EQ(gtk_range_get_value(window.volumeSlider()), row.volume);
        EXPECT_EQ(label(window.volumeLabel()), row.volumeLabel);
        EXPECT_STREQ(gtk_stack_get_visible_child_name(window.tabs()), "general");
        gtk_widget_destroy(GTK_WIDGET(window.window()));
        EXPECT_EQ(changes_, 0) << "only closing commits";
    }
}

// Each row stores a file, opens the window, applies its change, closes the window and reads the
// file again. Just the keys a row lists are checked against the file, so a row can name the ones
// it is about.
TEST_F(PreferencesWindowTest, ClosingWritesTheFieldsToThePreferencesFile)
{
    using Action = std::function<void(PreferencesWindow&)>;
    struct Row {
        const char* name;
        std::map<std::string, std::string> stored;
        Action change;
        // Expected file entries; nullopt: the key is absent.
        std::map<std::string, std::optional<std::string>> expected;
    };
    const Action none = [](PreferencesWindow&) {};
    // The multisample rows describe one rule. A box left on keeps the stored count (2 stays 2, 8
    // stays 8), a box switched on with nothing stored gives 4, and a box switched off gives 0.
    // With no stored key and an untouched box, no key is written.
    const Row rows[] = {
        {"unchanged empty file writes five keys",
         {},
         none,
         {{"startworld", ""},
          {"renderer", "4"},
          {"max_anisotropy", "4"},
          {"sound", "1"},
          {"volume", "100"},
          {"multisample", std::nullopt}}},
        {"every field edited",
         {},
         [](PreferencesWindow& w) {
             gtk_entry_set_text(w.startWorldEntry(), "Garden");
             gtk_combo_box_set_active_id(w.rendererCombo(), "6");
             gtk_range_set_value(w.anisotropySlider(), 8);
             gtk_toggle_button_set_active(w.antiAliasCheck(), TRUE);
             gtk_toggle_button_set_active(w.soundCheck(), FALSE);
             gtk_range_set_value(w.volumeSlider(), 40);
         },
         {{"startworld", "Garden"},
          {"renderer", "6"},
          {"max_anisotropy", "8"},
          {"multisample", "4"},
          {"sound", "0"},
          {"volume", "40"}}},
        {"a pasted line break does not reach the file",
         {},
         [](PreferencesWindow& w) {
             // Replaces the content through the editable interface, as a paste does. The expected
             // entries show that the text from the line break on is dropped and that its second
             // line doesn't become a renderer entry.
             gtk_editable_delete_text(GTK_EDITABLE(w.startWorldEntry()), 0, -1);
             // GTK reads the insert position from here and moves it past the inserted text, so it
             // needs a variable.
             int at = 0;
             gtk_editable_insert_text(GTK_EDITABLE(w.startWorldEntry()), "Garden\nrenderer=2", -1, &at);
         },
         {{"startworld", "Garden"}, {"renderer", "4"}}},
        {"start world emptied is written empty",
         {{"startworld", "Village"}},
         [](PreferencesWindow& w) { gtk_entry_set_text(w.startWorldEntry(), ""); },
         {{"startworld", ""}}},
        {"anti-aliasing off writes 0",
         {{"multisample", "2"}},
         [](PreferencesWindow& w) { gtk_toggle_button_set_active(w.antiAliasCheck(), FALSE); },
         {{"multisample", "0"}}},
        {"a stored 2 with the box left on stays 2", {{"multisample", "2"}}, none, {{"multisample", "2"}}},
        {"a stored 8 survives off and on again",
         {{"multisample", "8"}},
         [](PreferencesWindow& w) {
             // The box ends as it began, but it has been through off: the stored 8 must survive
             // that and not turn into 0 or the 4 of a fresh start.
             gtk_toggle_button_set_active(w.antiAliasCheck(), FALSE);
             gtk_toggle_button_set_active(w.antiAliasCheck(), TRUE);
         },
         {{"multisample", "8"}}},
        {"a stored 0 with the box left off stays 0", {{"multisample", "0"}}, none, {{"multisample", "0"}}},
        // A value without an item is never written back as "no item" (-1),
        // which would stop the next start.
        {"a renderer without an item is kept", {{"renderer", "7"}}, none, {{"renderer", "7"}}},
        {"a renderer of 3 is kept", {{"renderer", "3"}}, none, {{"renderer", "3"}}},
        {"a renderer without an item, then an item chosen",
         {{"renderer", "99"}},
         [](PreferencesWindow& w) { gtk_combo_box_set_active_id(w.rendererCombo(), "0"); },
         {{"renderer", "0"}}},
        {"other preferences stay",
         {{"username", "visitor"}, {"visibility", "75"}},
         none,
         {{"username", "visitor"}, {"visibility", "75"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture object, and closeAndRead() expects exactly one change.
        changes_ = 0;
        store(row.stored);
        ConfigFile preferences(preferencesPath());
        PreferencesWindow& window = open(preferences);
        row.change(window);
        // The window is destroyed in here, so `window` must not be used after this line;
        // `preferences` still may be.
        const ConfigFile::Values written = closeAndRead(window);
        for (const auto& [key, value] : row.expected) {
            SCOPED_TRACE(key);
            const auto found = written.find(key);
            // An expected nullopt demands that the key is missing, and there is then no value to
            // compare.
            if (!value) {
                EXPECT_EQ(found, written.end());
                continue;
            }
            // Stops the test here, because the next line reads through `found`.
            ASSERT_NE(found, written.end());
            EXPECT_EQ(found->second, *value);
        }
        // The process-wide copy holds what the file holds.
        EXPECT_EQ(preferences.snapshot(), written);
    }
}

TEST_F(PreferencesWindowTest, RendererListHoldsThisPlatformsRenderers)
{
    ConfigFile preferences(preferencesPath());
    PreferencesWindow& window = open(preferences);
    GtkTreeModel* model = gtk_combo_box_get_model(window.rendererCombo());
    std::vector<std::string> ids;
    GtkTreeIter iter;
    // Makes each row the active one and asks the list for its id, so the test needn't know which
    // model column holds the ids. An empty model skips the loop and leaves `ids` empty, which
    // fails below.
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
        gtk_combo_box_set_active_iter(window.rendererCombo(), &iter);
        ids.emplace_back(gtk_combo_box_get_active_id(window.rendererCombo()));
    }
    // Order counts as well as content. 2 and 3 have no item, which is why a stored 3 has to be
    // kept by other means when the window closes.
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "4", "5", "6"}));
    // The loop left the last renderer chosen; destroying the window instead of closing it keeps
    // that choice out of the file.
    gtk_widget_destroy(GTK_WIDGET(window.window()));
}

// The renderer and anti-aliasing are set when the view is made: the
// graphics tab says, beside them, that a change waits for the next start.
TEST_F(PreferencesWindowTest, TheGraphicsTabSaysWhatWaitsForTheNextStart)
{
    ConfigFile preferences(preferencesPath());
    PreferencesWindow& window = open(preferences);
    gtk_stack_set_visible_child_name(window.tabs(), "graphics");
    GtkWidget* note = GTK_WIDGET(window.restartNote());
    // Switching the tab takes effect through the main loop, and positions mean nothing until both
    // widgets are mapped.
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return gtk_widget_get_mapped(note) && gtk_widget_get_mapped(GTK_WIDGET(window.rendererCombo())); },
        zktest::kWaitLimitMs));
    // Laid out: what the main loop had pending has run.
    runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, zktest::kWaitLimitMs);
    EXPECT_EQ(label(window.restartNote()), PreferencesWindow::kRestartNote);
    // Whole inside the window, below the renderer's list.
    int x = -1;
    int y = -1;
    // Turns the note's top left corner into window coordinates; adding the allocated size then
    // gives its right and bottom edges, which must not pass the window's.
    ASSERT_TRUE(gtk_widget_translate_coordinates(note, GTK_WIDGET(window.window()), 0, 0, &x, &y));
    EXPECT_GE(x, 0);
    EXPECT_LE(x + gtk_widget_get_allocated_width(note), gtk_widget_get_allocated_width(GTK_WIDGET(window.window())));
    EXPECT_LE(y + gtk_widget_get_allocated_height(note), gtk_widget_get_allocated_height(GTK_WIDGET(window.window())));
    int comboX = -1;
    int comboY = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(window.rendererCombo()), GTK_WIDGET(window.window()), 0, 0,
                                                 &comboX, &comboY));
    // Coordinates grow downwards, so a larger y lies lower.
    EXPECT_GT(y, comboY);
    // Not on the other tabs.
    gtk_stack_set_visible_child_name(window.tabs(), PreferencesWindow::kGeneralTab);
    EXPECT_TRUE(runMainLoopUntil([&] { return !gtk_widget_get_mapped(note); }, zktest::kWaitLimitMs));
    gtk_widget_destroy(GTK_WIDGET(window.window()));
}

TEST_F(PreferencesWindowTest, VolumeControlsFollowTheSoundBoxAndLabelsFollowTheSliders)
{
    ConfigFile preferences(preferencesPath());
    PreferencesWindow& window = open(preferences);
    // Reads the widget's own flag and not that of its parents, so the slider, its label and its
    // caption must each be switched themselves. The parameter is generic because the getters
    // return different widget types.
    auto sensitive = [](auto* widget) { return gtk_widget_get_sensitive(GTK_WIDGET(widget)) == TRUE; };

    gtk_toggle_button_set_active(window.soundCheck(), FALSE);
    EXPECT_FALSE(sensitive(window.volumeSlider()));
    EXPECT_FALSE(sensitive(window.volumeLabel()));
    EXPECT_FALSE(sensitive(window.volumeCaption()));
    gtk_toggle_button_set_active(window.soundCheck(), TRUE);
    EXPECT_TRUE(sensitive(window.volumeSlider()));
    EXPECT_TRUE(sensitive(window.volumeLabel()));
    EXPECT_TRUE(sensitive(window.volumeCaption()));

    // No main loop runs between a new value and the check of its label, so the label has to be
    // updated within the slider's own signal.
    gtk_range_set_value(window.volumeSlider(), 55);
    EXPECT_EQ(label(window.volumeLabel()), "55 %");
    gtk_range_set_value(window.anisotropySlider(), 2);
    EXPECT_EQ(label(window.anisotropyLabel()), "2x");
    // 0 is a value the slider can reach, and it is shown like the others instead of as a word.
    gtk_range_set_value(window.anisotropySlider(), 0);
    EXPECT_EQ(label(window.anisotropyLabel()), "0x");
    gtk_widget_destroy(GTK_WIDGET(window.window()));
}

TEST_F(PreferencesWindowTest, ASoundOffFileOpensWithTheVolumeDisabled)
{
    // Here the box isn't toggled: the controls must take their state from the stored value while
    // the window opens.
    store({{"sound", "0"}});
    ConfigFile preferences(preferencesPath());
    PreferencesWindow& window = open(preferences);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(window.volumeSlider())));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(window.volumeLabel())));
    gtk_widget_destroy(GTK_WIDGET(window.window()));
}

} // namespace
