// The debug actions and the small windows under the test display: the map
// camera, the web overlay question, world settings from a file (and from a
// file that cannot be read), teleporting to typed coordinates, the enter
// world and account windows, the toolbox, and keyword colouring of a
// script as it is typed and edited.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "foundation/ConfigFile.h"
#include "frontend/gtk/DebugActions.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/SmallWindows/AccountInfoWindow.h"
#include "frontend/gtk/SmallWindows/EnterWorldWindow.h"
#include "frontend/gtk/SmallWindows/InputDialog.h"
#include "frontend/gtk/SmallWindows/MapCameraWindow.h"
#include "frontend/gtk/SmallWindows/RightClickSelection.h"
#include "frontend/gtk/SmallWindows/ScriptColouring.h"
#include "frontend/gtk/SmallWindows/ScriptEditorWindow.h"
#include "frontend/gtk/SmallWindows/SideTabBar.h"
#include "frontend/gtk/SmallWindows/TeleportCoordinatesWindow.h"
#include "frontend/gtk/SmallWindows/ToolboxWindow.h"
#include "frontend/gtk/SmallWindows/UiWindow.h"
#include "tests/support/Requirement.h"
#include "tests/world/WorldTestSupport.h"

using namespace zkfrontend;

namespace {

// The comma operator sets the variable before GTK starts, and the static keeps the result, so GTK
// is initialised once for all tests. Without a display this answers false, which the tests pass to
// ZKTEST_REQUIRE.
bool gtkReady()
{
    // The file chooser keeps its settings; not in the user's settings store.
    static const bool ready = (g_setenv("GSETTINGS_BACKEND", "memory", TRUE), gtk_init_check(nullptr, nullptr));
    return ready;
}

// Runs the main loop until the window is destroyed.
bool waitDestroyed(GtkWindow* window)
{
    // Callers may close the window first and call this afterwards, because gtk_window_close() does
    // its work from the main loop: the handler is still connected in time. After 5000 ms without
    // the signal the answer is false.
    bool destroyed = false;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, bool* flag) { *flag = true; }), &destroyed);
    return destroyed || runMainLoopUntil([&] { return destroyed; }, 5000);
}

// Looks for the address among GTK's top-level windows and doesn't read through it, so a pointer to
// a window already destroyed may be passed.
bool isOpen(GtkWindow* window)
{
    GList* windows = gtk_window_list_toplevels();
    const bool found = g_list_find(windows, window) != nullptr;
    g_list_free(windows);
    return found;
}

// Destroys the message dialogs that are open and answers how many there were.
int closeMessageDialogs()
{
    // The list is a copy of GTK's own, so destroying a dialog doesn't disturb the walk. Its
    // elements are borrowed, and just the list itself is freed.
    GList* windows = gtk_window_list_toplevels();
    int count = 0;
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data)) {
            ++count;
            gtk_widget_destroy(GTK_WIDGET(item->data));
        }
    g_list_free(windows);
    return count;
}

// ---------------------------------------------------------------------------
// Keyword colouring

using Ranges = std::vector<std::pair<int, int>>;

// Answers the coloured stretches in text order as [start, end) character offsets. For "x then" the
// walk stops at the tag's start at 2, then at its end at 6, and records {2, 6}.
Ranges keywordRanges(GtkTextBuffer* buffer)
{
    GtkTextTag* tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), ScriptColouring::kKeywordTag);
    Ranges ranges;
    GtkTextIter at;
    gtk_text_buffer_get_start_iter(buffer, &at);
    while (true) {
        // The first half is for a keyword at the very start of the text: searching forward skips a
        // toggle at the iterator's own position, so it would miss that one.
        if (!gtk_text_iter_starts_tag(&at, tag) && !gtk_text_iter_forward_to_tag_toggle(&at, tag))
            break;
        if (!gtk_text_iter_starts_tag(&at, tag))
            break;
        const int start = gtk_text_iter_get_offset(&at);
        // The result isn't needed. For a keyword that ends the text the iterator stops at the end
        // of the buffer, which is the right end offset too.
        gtk_text_iter_forward_to_tag_toggle(&at, tag);
        ranges.emplace_back(start, gtk_text_iter_get_offset(&at));
    }
    return ranges;
}

// Inserts character by character, so the colouring runs after each one, as under a user's keys.
// The step is a whole UTF-8 character, 2 bytes for an é, since GTK takes no partial ones. The text
// must be valid UTF-8.
void typeText(GtkTextBuffer* buffer, const std::string& text)
{
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        gtk_text_buffer_insert_at_cursor(buffer, p, static_cast<int>(g_utf8_next_char(p) - p));
}

// Holds the one reference to a buffer with colouring attached and releases it at the end of the
// scope. The colouring is attached while the buffer is empty, so that later text passes through it
// as an edit.
struct ColouringBuffer {
    ColouringBuffer()
    {
        buffer = gtk_text_buffer_new(nullptr);
        ScriptColouring::attach(buffer);
    }
    ~ColouringBuffer() { g_object_unref(buffer); }
    GtkTextBuffer* buffer;
};

// Each text goes into one buffer by single characters and into another in one piece, and both must
// end with the same colours.
TEST(ScriptColouringTest, KeywordsTypedOneCharacterAtATime)
{
    ZKTEST_REQUIRE(gtkReady(), "an X display");
    struct Row {
        const char* text;
        Ranges keywords;
    };
    // Blanks, tabs and line breaks separate words here, but other signs don't: "x=nil" is one word
    // and stays plain. In the row with é, "and" starts at character 4, where counting bytes would
    // give 6.
    const Row rows[] = {
        {"local x = 1\nif x then return x end", {{0, 5}, {12, 14}, {17, 21}, {22, 28}, {31, 34}}},
        {"ifx endif forx xor", {}},                // words that merely contain keywords
        {"print(x) and  or", {{9, 12}, {14, 16}}}, // two blanks make an empty word
        {"x=nil", {}},
        {"\twhile\ttrue\tdo", {{1, 6}, {7, 11}, {12, 14}}},
        {"\xC3\xA9t\xC3\xA9 and", {{4, 7}}}, // offsets count characters, not bytes
        {"then", {{0, 4}}},                  // a keyword that ends the text
        {"End THEN", {}},                    // case matters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ColouringBuffer typed;
        typeText(typed.buffer, row.text);
        EXPECT_EQ(keywordRanges(typed.buffer), row.keywords);
        // Pasted in one piece: the same colours.
        ColouringBuffer pasted;
        gtk_text_buffer_insert_at_cursor(pasted.buffer, row.text, -1);
        EXPECT_EQ(keywordRanges(pasted.buffer), row.keywords);
    }
}

TEST(ScriptColouringTest, EditsRecolourTheWordsTheyTouch)
{
    // The first half types through "the", "then" and "thenx", so the same word gains its colour
    // and loses it again. The table below then makes one edit in a text that is already coloured.
    ZKTEST_REQUIRE(gtkReady(), "an X display");
    ColouringBuffer script;
    typeText(script.buffer, "x the");
    EXPECT_EQ(keywordRanges(script.buffer), Ranges{});
    typeText(script.buffer, "n");
    EXPECT_EQ(keywordRanges(script.buffer), (Ranges{{2, 6}})) << "a keyword ending the text is coloured at once";
    typeText(script.buffer, "x");
    EXPECT_EQ(keywordRanges(script.buffer), Ranges{}) << "thenx is no keyword";

    // Offsets count characters. An insertion happens at `from` and doesn't use `to`.
    struct Edit {
        const char* name;
        const char* before;
        int from;
        int to; // deletion of [from, to) when insert is null
        const char* insert;
        Ranges keywords;
    };
    // In "local andx" the deletion of [9, 10) takes the x away, leaving "and" at {6, 9}. In "do
    // while" an x at 1 gives "dxo while": the first word loses its colour and "while" moves from 3
    // to 4.
    const Edit edits[] = {
        {"deleting the blank joins two keywords", "end if", 3, 4, nullptr, {}},
        {"a blank splits a word into two keywords", "endif", 3, 3, " ", {{0, 3}, {4, 6}}},
        {"deleting a letter makes a keyword", "local andx", 9, 10, nullptr, {{0, 5}, {6, 9}}},
        {"a letter inside a keyword unmakes it", "do while", 1, 1, "x", {{4, 9}}},
        {"a line break ends a keyword", "for x", 3, 3, "\n", {{0, 3}}},
        {"deleting everything", "return", 0, 6, nullptr, {}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        ColouringBuffer buffer;
        gtk_text_buffer_insert_at_cursor(buffer.buffer, edit.before, -1);
        // A change to the buffer invalidates its iterators, so these are fetched after the text is
        // in and used up by the single edit that follows.
        GtkTextIter from;
        gtk_text_buffer_get_iter_at_offset(buffer.buffer, &from, edit.from);
        if (edit.insert) {
            gtk_text_buffer_insert(buffer.buffer, &from, edit.insert, -1);
        } else {
            GtkTextIter to;
            gtk_text_buffer_get_iter_at_offset(buffer.buffer, &to, edit.to);
            gtk_text_buffer_delete(buffer.buffer, &from, &to);
        }
        EXPECT_EQ(keywordRanges(buffer.buffer), edit.keywords);
    }
}

TEST(ScriptColouringTest, TheEditorWindowColoursItsScriptDarkBlue)
{
    ZKTEST_REQUIRE(gtkReady(), "an X display");
    ScriptEditorWindow* editor = ScriptEditorWindow::open(nullptr, "while true do\n  x = x + 1\nend\n");
    ASSERT_NE(editor, nullptr);
    // The first line takes offsets 0 to 12 and its line break 13; the second runs from 14 to its
    // break at 25, so "end" is {26, 29}.
    EXPECT_EQ(keywordRanges(editor->buffer()), (Ranges{{0, 5}, {6, 10}, {11, 13}, {26, 29}}));
    // Lands at 30, after the final line break, so this also shows that the window opens with the
    // cursor at the end of the script.
    typeText(editor->buffer(), "return");
    EXPECT_EQ(keywordRanges(editor->buffer()).back(), (std::pair{30, 36}));

    GtkTextTag* tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(editor->buffer()),
                                                ScriptColouring::kKeywordTag);
    GdkRGBA* colour = nullptr;
    // The property is handed out as a newly allocated copy, which is freed below.
    g_object_get(tag, "foreground-rgba", &colour, nullptr);
    ASSERT_NE(colour, nullptr);
    EXPECT_DOUBLE_EQ(colour->red, 0.0);
    EXPECT_DOUBLE_EQ(colour->green, 0.0);
    EXPECT_DOUBLE_EQ(colour->blue, 0.5);
    EXPECT_DOUBLE_EQ(colour->alpha, 1.0);
    gdk_rgba_free(colour);
    EXPECT_EQ(editor->text(), "while true do\n  x = x + 1\nend\nreturn");
    gtk_widget_destroy(GTK_WIDGET(editor->window()));

    // Bytes that are not UTF-8 are replaced, not refused.
    ScriptEditorWindow* broken = ScriptEditorWindow::open(nullptr, std::string("x\xff\xfe and", 7));
    // The explicit length covers x, two bytes that aren't UTF-8 and " and". Either bad byte turns
    // into one replacement character, which takes 3 bytes but counts as one, so "and" starts at 4.
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->text(), "x\xEF\xBF\xBD\xEF\xBF\xBD and");
    EXPECT_EQ(keywordRanges(broken->buffer()), (Ranges{{4, 7}}));
    gtk_widget_destroy(GTK_WIDGET(broken->window()));
}

// ---------------------------------------------------------------------------
// Texts and numbers

TEST(SmallWindowTextsTest, OnlineTime)
{
    // The largest unit reached decides where the text starts, and the smaller ones follow even
    // when they are 0. 90061 is 86400 + 3600 + 60 + 1, hence one of each. The last row is the
    // largest 32-bit int, and nothing above 0 is refused.
    const std::pair<int, const char*> rows[] = {
        {0, "None"},
        {-1, "None"},
        {-90061, "None"},
        {1, "1 seconds"},
        {59, "59 seconds"},
        {60, "1 minutes, 0 seconds"},
        {3599, "59 minutes, 59 seconds"},
        {3600, "1 hours, 0 minutes, 0 seconds"},
        {86399, "23 hours, 59 minutes, 59 seconds"},
        {86400, "1 days, 0 hours, 0 minutes, 0 seconds"},
        {90061, "1 days, 1 hours, 1 minutes, 1 seconds"},
        {2147483647, "24855 days, 3 hours, 14 minutes, 7 seconds"},
    };
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(AccountInfoWindow::stringFromTimeInterval(seconds), text) << seconds;
}

TEST(SmallWindowTextsTest, FieldNumbers)
{
    // The number at the start counts and the rest is ignored, so "1,5" reads as 1: the decimal
    // sign is a point. Text without a number, an overflow such as 1e400, nan and inf give 0, so a
    // caller gets a finite value for all of these.
    const std::pair<const char*, double> rows[] = {
        {"12.5", 12.5}, {"  -3", -3.0}, {"+2", 2.0},  {"7 metres", 7.0}, {"abc", 0.0},     {"", 0.0},
        {"1e400", 0.0}, {"nan", 0.0},   {"inf", 0.0}, {"1,5", 1.0},      {"0.175", 0.175},
    };
    for (const auto& [text, value] : rows)
        EXPECT_EQ(fieldNumber(text), value) << text;
    // A null text is accepted and reads like an empty one.
    EXPECT_EQ(fieldNumber(nullptr), 0.0);
    // A negative value that rounds to zero loses its sign: -0.0004 gives "0.000", while -0.0005
    // rounds away from zero to "-0.001".
    const std::pair<double, const char*> formatted[] = {
        {1.0, "1.000"},      {-0.1754, "-0.175"}, {12345.6789, "12345.679"}, {-0.0, "0.000"},   {-0.0004, "0.000"},
        {-0.0005, "-0.001"}, {-0.001, "-0.001"},  {-10.0, "-10.000"},        {0.0004, "0.000"},
    };
    for (const auto& [value, text] : formatted)
        EXPECT_EQ(formatFixed3(value), text) << value;
}

// ---------------------------------------------------------------------------
// Windows and actions on a world

class SmallWindowsTest : public worldtest::WorldTest {
protected:
    void SetUp() override
    {
        // Checked before the world is built, so that the requirement comes ahead of the costly
        // part.
        ZKTEST_REQUIRE(gtkReady(), "an X display");
        worldtest::WorldTest::SetUp();
        makeWorld().reset();
        // The context looks the world up at the time of each call instead of keeping a pointer,
        // and it offers no parent window.
        actions_ = std::make_unique<DebugActions>(
            DebugActions::Context{[this] { return world.get(); }, [] { return static_cast<GtkWindow*>(nullptr); }});
    }
    void TearDown() override
    {
        // The order matters: dialogs go first, then the actions, whose context reaches into this
        // fixture, and the world's own clean-up comes last.
        closeMessageDialogs();
        actions_.reset();
        worldtest::WorldTest::TearDown();
    }
    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = worldtest::prepareEnvironment() + "/" + name;
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the path is returned. Binary mode keeps the bytes as given, and an older file of
        // that name is replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    int fullPasses()
    {
        int count = 0;
        // A comparison adds 0 or 1, so this counts the "separator" lines the world has sent to the
        // interface. The tests take that number as the count of full passes.
        for (const std::string& line : gui().lines())
            count += line == "separator";
        return count;
    }

    // A pointer, so that a test can destroy the actions while one of their windows is still open.
    std::unique_ptr<DebugActions> actions_;
};

TEST_F(SmallWindowsTest, WorldSettingsFileActsAsTheServersSettings)
{
    const std::string path = file("settings.txt", "fog_color=FF0000\nfog_mode=linear\nfog_end=40\nwelcome=Hello\n");
    ASSERT_TRUE(actions_->loadWorldSettingsFile(path));
    EXPECT_EQ(world->fogMode(), 3);
    EXPECT_FLOAT_EQ(world->fogColor().r, 1.0f);
    EXPECT_FLOAT_EQ(world->fogColor().g, 0.0f);
    EXPECT_FLOAT_EQ(world->fogEnd(), 40.0f);
    // Four settings in one file cost one full pass together, not one each.
    EXPECT_EQ(fullPasses(), 1);
    EXPECT_EQ(closeMessageDialogs(), 0);
}

TEST_F(SmallWindowsTest, WorldSettingsFileChosenInTheFileChooser)
{
    const std::string path = file("chosen.txt", "fog_color=0000FF\nfog_mode=exp2\n");
    struct Row {
        const char* name;
        int response;
        int fogMode;
    };
    // The cancelled row must come first: it expects the fog mode still at 0, and the confirmed row
    // changes it to 2 in the same world.
    const Row rows[] = {{"cancelled: nothing happens", GTK_RESPONSE_CANCEL, 0},
                        {"confirmed: the file is loaded", GTK_RESPONSE_ACCEPT, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        actions_->loadWorldSettingsFile();
        GtkFileChooserDialog* chooser = nullptr;
        // The call above opens the chooser and hands nothing back, so it is looked up among GTK's
        // top-level windows until it is visible.
        runMainLoopUntil(
            [&] {
                GList* windows = gtk_window_list_toplevels();
                for (GList* item = windows; item; item = item->next)
                    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                        chooser = GTK_FILE_CHOOSER_DIALOG(item->data);
                g_list_free(windows);
                return chooser != nullptr;
            },
            5000);
        ASSERT_NE(chooser, nullptr);
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
        ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str()));
        // The chooser reads the folder before the file counts as chosen.
        EXPECT_TRUE(runMainLoopUntil(
            [&] {
                // GTK returns a new string that must be freed, or null as long as nothing is
                // chosen, which is why `chosen` is tested before the comparison.
                gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
                const bool same = chosen && path == chosen;
                g_free(chosen);
                return same;
            },
            5000));
        gtk_dialog_response(GTK_DIALOG(chooser), row.response);
        // The result is left unused because the check below decides. For the cancelled row the
        // condition holds from the start.
        runMainLoopUntil([&] { return world->fogMode() == row.fogMode; }, 2000);
        EXPECT_EQ(world->fogMode(), row.fogMode);
    }
}

TEST_F(SmallWindowsTest, AWorldSettingsFileThatCannotBeReadIsReportedAndChangesNothing)
{
    // A good file goes first, so that the values that must stay are ones a file has set and a
    // reset to the defaults would show.
    ASSERT_TRUE(actions_->loadWorldSettingsFile(file("first.txt", "fog_color=00FF00\nfog_mode=exp\n")));
    const auto settingsBefore = world->worldSettings().getAll();
    const glm::vec3 fogBefore = world->fogColor();
    const auto groundBefore = world->groundObject();
    const int passesBefore = fullPasses();

    const std::string folder = worldtest::prepareEnvironment() + "/a-folder";
    mkdir(folder.c_str(), 0700);
    const std::string large = file("large.txt", "");
    // Stretches the empty file to one byte past the limit without writing that much data.
    ASSERT_EQ(truncate(large.c_str(), DebugActions::kMaxSettingsFileBytes + 1), 0);
    const std::string pipe = worldtest::prepareEnvironment() + "/a-pipe";
    mkfifo(pipe.c_str(), 0600); // opening it would wait for a writer
    const std::string unreadable = file("unreadable.txt", "fog_color=0000FF\n");
    chmod(unreadable.c_str(), 0);
    // With mode 0 the file still opens for root, so the row would not fail there; it is added to
    // the table below just when this probe fails.
    const bool root = std::ifstream(unreadable).good(); // root reads it anyway

    struct Row {
        const char* name;
        std::string path;
    };
    std::vector<Row> rows = {
        {"missing file", worldtest::prepareEnvironment() + "/no-such-file.txt"},
        {"folder", folder},
        {"too large", large},
        {"named pipe", pipe},
    };
    if (!root)
        rows.push_back({"no permission", unreadable});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(actions_->loadWorldSettingsFile(row.path));
        // The message has to name the file, so that the user can tell which one was meant.
        EXPECT_NE(actions_->lastError().find(row.path), std::string::npos) << actions_->lastError();
        // Also clears the dialog away, so the next row again counts exactly one.
        EXPECT_EQ(closeMessageDialogs(), 1) << "the user is told";
        EXPECT_EQ(world->worldSettings().getAll(), settingsBefore);
        EXPECT_EQ(world->fogColor(), fogBefore);
        EXPECT_EQ(world->groundObject(), groundBefore) << "no full pass";
        EXPECT_EQ(fullPasses(), passesBefore);
    }
}

TEST_F(SmallWindowsTest, MapCameraWindowInstallsADownwardCameraWhereTheUserStands)
{
    // The window checks the numbers and calls back on success; the camera is installed by the
    // callback and not by the window itself.
    MapCameraWindow* window = MapCameraWindow::open(nullptr, [this](const MapCameraWindow::Parameters& p) {
        DebugActions::installMapCamera(*world, p.extent, p.zNear, p.zFar);
    });
    ASSERT_NE(window, nullptr);
    // Kept aside because a successful ok() closes the window. After that just this address is
    // used, and only for isOpen().
    GtkWindow* gtkWindow = window->window();

    // Numbers that make no view keep the window open.
    struct Row {
        const char* extent;
        const char* zNear;
        const char* zFar;
    };
    // Refused are an extent that isn't above 0 (text reads as 0), and a near plane at or beyond
    // the far one. 1e39 is an ordinary double, but it exceeds the largest float, about 3.4e38.
    const Row refused[] = {{"0", "-10", "10"}, {"-5", "-10", "10"}, {"abc", "-10", "10"},
                           {"20", "10", "10"}, {"20", "10", "-10"}, {"1e39", "-10", "10"}};
    for (const Row& row : refused) {
        SCOPED_TRACE(std::string(row.extent) + " " + row.zNear + " " + row.zFar);
        gtk_entry_set_text(window->extentField(), row.extent);
        gtk_entry_set_text(window->zNearField(), row.zNear);
        gtk_entry_set_text(window->zFarField(), row.zFar);
        window->ok();
        // Stops the test if the window has gone, because the next row writes into its fields.
        ASSERT_TRUE(isOpen(gtkWindow));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->errorLabel())));
        EXPECT_EQ(world->getCustomCamera(), nullptr);
    }

    gtk_entry_set_text(window->extentField(), "25");
    gtk_entry_set_text(window->zNearField(), "-50");
    // The leading blank is on purpose: it doesn't spoil the number.
    gtk_entry_set_text(window->zFarField(), " 60");
    window->ok();
    EXPECT_FALSE(isOpen(gtkWindow));
    // The cast gives null for no camera as well as for one of another type, so the next check
    // covers both.
    auto* camera = dynamic_cast<zk::engine::MapCamera*>(world->getCustomCamera());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(world->cameraMode(), World::CAMERA_CUSTOM);
    EXPECT_EQ(camera->getTargetPosition(), world->eyePosition());

    // Cancel installs nothing new.
    MapCameraWindow* second = MapCameraWindow::open(nullptr, [this](const MapCameraWindow::Parameters& p) {
        DebugActions::installMapCamera(*world, p.extent, p.zNear, p.zFar);
    });
    ASSERT_NE(second, nullptr);
    GtkWindow* secondWindow = second->window();
    second->cancel();
    EXPECT_FALSE(isOpen(secondWindow));
    // The same pointer as before shows that the first camera was neither removed nor replaced by
    // an equal one.
    EXPECT_EQ(world->getCustomCamera(), camera);
}

TEST_F(SmallWindowsTest, TeleportCoordinatesStartWhereTheAvatarStandsAndLandAbove)
{
    Physics* physics = world->getPhysics();
    ASSERT_NE(physics, nullptr);
    int histories = 0;
    // The first action supplies the world and the second is counted; a teleport must call it once
    // and a cancel not at all.
    TeleportCoordinatesWindow::Actions actions{[this] { return world.get(); }, [&] { ++histories; }};

    TeleportCoordinatesWindow* window = TeleportCoordinatesWindow::open(nullptr, actions);
    ASSERT_NE(window, nullptr);
    const glm::dvec3 eye = world->eyePosition();
    EXPECT_EQ(std::string(gtk_entry_get_text(window->xField())), formatFixed3(eye.x));
    // The prefilled height is the eye's less 0.175. With the eye at 1.75 the field would read
    // "1.575".
    EXPECT_EQ(std::string(gtk_entry_get_text(window->yField())), formatFixed3(eye.y - 0.175));
    EXPECT_EQ(std::string(gtk_entry_get_text(window->zField())), formatFixed3(eye.z));
    const float yaw = world->yaw();
    // Read before the teleport, which closes the window. The landing is compared with these
    // numbers and not with the eye, because the fields are rounded to three decimals: that can be
    // off by up to 0.0005, more than the tolerance of 1e-4.
    const glm::dvec3 typed = window->typed();
    GtkWindow* gtkWindow = window->window();
    window->teleport();
    EXPECT_FALSE(isOpen(gtkWindow));
    EXPECT_EQ(histories, 1);
    const glm::vec3 feet = physics->getPositionInternal();
    EXPECT_NEAR(feet.x, typed.x, 1e-4);
    EXPECT_NEAR(feet.y, typed.y + 0.2, 1e-4) << "0.2 above the prefilled height";
    EXPECT_NEAR(feet.z, typed.z, 1e-4);
    EXPECT_EQ(world->yaw(), yaw) << "the heading stays";

    struct Row {
        const char* x;
        const char* y;
        const char* z;
        glm::vec3 feet;
    };
    // The expected height is the typed one plus 0.2: 5.5 gives 5.7, and a field that reads 0 gives
    // 0.2. The avatar still goes there, so unreadable fields don't refuse the teleport.
    const Row rows[] = {
        {"10", "5.5", "-20", {10.0f, 5.7f, -20.0f}},
        {"abc", "", "3", {0.0f, 0.2f, 3.0f}}, // fields without numbers read 0
        {"nan", "inf", "1e400", {0.0f, 0.2f, 0.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.x) + " " + row.y + " " + row.z);
        TeleportCoordinatesWindow* next = TeleportCoordinatesWindow::open(nullptr, actions);
        ASSERT_NE(next, nullptr);
        gtk_entry_set_text(next->xField(), row.x);
        gtk_entry_set_text(next->yField(), row.y);
        gtk_entry_set_text(next->zField(), row.z);
        next->teleport();
        const glm::vec3 now = physics->getPositionInternal();
        EXPECT_NEAR(now.x, row.feet.x, 1e-4);
        EXPECT_NEAR(now.y, row.feet.y, 1e-4);
        EXPECT_NEAR(now.z, row.feet.z, 1e-4);
    }

    // Only a height field of blanks names no altitude (the world then puts
    // the avatar on the ground there when that stands higher).
    const struct {
        const char* height;
        bool empty;
    } heights[] = {{"", true}, {"  \t", true}, {"0", false}, {"abc", false}, {" 1.5 ", false}};
    // "" and "abc" both read as the number 0, so the number alone can't tell them apart;
    // heightLeftEmpty() looks at the text. These windows are cancelled, which leaves the avatar
    // where it is for the checks that follow.
    for (const auto& row : heights) {
        TeleportCoordinatesWindow* next = TeleportCoordinatesWindow::open(nullptr, actions);
        ASSERT_NE(next, nullptr);
        gtk_entry_set_text(next->yField(), row.height);
        EXPECT_EQ(next->heightLeftEmpty(), row.empty) << '"' << row.height << '"';
        next->cancel();
    }

    // Cancel moves nothing and keeps no history.
    const int historiesBefore = histories;
    const glm::vec3 before = physics->getPositionInternal();
    TeleportCoordinatesWindow* cancelled = TeleportCoordinatesWindow::open(nullptr, actions);
    ASSERT_NE(cancelled, nullptr);
    gtk_entry_set_text(cancelled->xField(), "99");
    cancelled->cancel();
    EXPECT_EQ(physics->getPositionInternal(), before);
    EXPECT_EQ(histories, historiesBefore);
}

TEST_F(SmallWindowsTest, EnterWorldAndInputWindowsAnswerOnOkOnly)
{
    // The callbacks below append to this one list, so its length shows at each step whether a
    // window answered that shouldn't have.
    std::vector<std::string> answers;
    EnterWorldWindow* enter = EnterWorldWindow::open(nullptr, [&](const std::string& w) { answers.push_back(w); });
    ASSERT_NE(enter, nullptr);
    gtk_entry_set_text(enter->worldField(), "Garden");
    gtk_widget_activate(GTK_WIDGET(enter->worldField())); // Return in the field
    EXPECT_EQ(answers, std::vector<std::string>{"Garden"});

    EnterWorldWindow* cancelled = EnterWorldWindow::open(nullptr, [&](const std::string& w) { answers.push_back(w); });
    ASSERT_NE(cancelled, nullptr);
    gtk_entry_set_text(cancelled->worldField(), "Elsewhere");
    cancelled->cancel();
    EXPECT_EQ(answers.size(), 1u);

    InputDialog& url = InputDialog::open(nullptr, "URL?", "", [&](const std::string& t) { answers.push_back(t); });
    EXPECT_STREQ(gtk_label_get_text(url.message()), "URL?");
    EXPECT_STREQ(gtk_entry_get_text(url.field()), "");
    int width = 0;
    int height = 0;
    // Asks for the size the field requests, not the one it was given, so no layout has to run
    // first.
    gtk_widget_get_size_request(GTK_WIDGET(url.field()), &width, &height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 24);
    url.ok(); // empty answers count too
    EXPECT_EQ(answers, (std::vector<std::string>{"Garden", ""}));

    // A question closed without OK answers nothing.
    InputDialog& closed = InputDialog::open(nullptr, "URL?", "x", [&](const std::string& t) { answers.push_back(t); });
    // Taken before the close, as the wait below needs the GTK window and not the dialog object.
    GtkWindow* closedWindow = closed.window();
    gtk_window_close(closedWindow);
    EXPECT_TRUE(waitDestroyed(closedWindow));
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(SmallWindowsTest, WebOverlayQuestionOutlivedByNothing)
{
    // The question's answer reaches no action object that has gone.
    actions_->setWebOverlayUrl();
    // The action returns no handle to its question, so the visible modal window is taken for it.
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* question = nullptr;
    for (GList* item = windows; item; item = item->next)
        if (gtk_window_get_modal(GTK_WINDOW(item->data)) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            question = GTK_WINDOW(item->data);
    g_list_free(windows);
    ASSERT_NE(question, nullptr);
    // The order is the point: the actions go while the question is still open, and closing it
    // afterwards must work without them.
    actions_.reset();
    gtk_window_close(question);
    EXPECT_TRUE(waitDestroyed(question));
}

TEST_F(SmallWindowsTest, AccountAnswerFillsOnlyTheNewestWindow)
{
    // One request is expected per show(). The second function tells the windows who is logged in,
    // and an answer is matched against that id.
    int requests = 0;
    // Logged in as user 42.
    AccountWindows accounts([&] { ++requests; }, [] { return std::optional<int>(42); });
    accounts.show(nullptr);
    AccountInfoWindow* first = accounts.newest();
    ASSERT_NE(first, nullptr);
    accounts.show(nullptr);
    AccountInfoWindow* second = accounts.newest();
    ASSERT_NE(second, nullptr);
    // Showing the window again makes a second one, and the first stays open beside it.
    EXPECT_NE(first, second);
    EXPECT_EQ(requests, 2);

    zk::UserAttributes attributes;
    attributes.userId = 42;
    attributes.name = "visitor";
    attributes.email = "visitor@example.org";
    attributes.registrationTime = 1700000000;
    attributes.lastLoginTime = 1760000000;
    attributes.onlineTime = 3600;
    // The answer names a user but no window, so it goes to newest(); the first window, though
    // still open, stays empty.
    accounts.attributesArrived(attributes);
    EXPECT_EQ(second->field("user_id"), "42");
    EXPECT_EQ(second->field("name"), "visitor");
    EXPECT_EQ(second->field("email"), "visitor@example.org");
    // The expected text comes from dateText() itself, so this checks which time lands in which
    // field and not how a date is written. The next line rules out that both are empty.
    EXPECT_EQ(second->field("registered"), AccountInfoWindow::dateText(1700000000));
    EXPECT_FALSE(second->field("registered").empty());
    EXPECT_EQ(second->field("last_login"), AccountInfoWindow::dateText(1760000000));
    EXPECT_EQ(second->field("online_time"), "1 hours, 0 minutes, 0 seconds");
    EXPECT_EQ(first->field("name"), "");

    // Another user's answer (an object's owner, asked for while building)
    // leaves the window as it was.
    zk::UserAttributes other = attributes;
    // Copied from the first answer and then changed, so the differing id is what must keep it out.
    other.userId = 43;
    other.name = "builder";
    other.email = "builder@example.org";
    accounts.attributesArrived(other);
    EXPECT_EQ(second->field("user_id"), "42");
    EXPECT_EQ(second->field("name"), "visitor");
    EXPECT_EQ(second->field("email"), "visitor@example.org");

    // Once the newest has gone, an answer fills nothing.
    GtkWindow* secondWindow = second->window();
    gtk_widget_destroy(GTK_WIDGET(secondWindow));
    // With the newest gone there is none: the older window doesn't move up, and the answer that
    // follows must not reach it.
    EXPECT_EQ(accounts.newest(), nullptr);
    accounts.attributesArrived(attributes);
    EXPECT_EQ(first->field("name"), "");
    gtk_widget_destroy(GTK_WIDGET(first->window()));
}

TEST_F(SmallWindowsTest, ToolboxShowsOnePaneAtATime)
{
    GtkWidget* worlds = gtk_label_new("worlds");
    GtkWidget* friends = gtk_label_new("friends");
    GtkWidget* messages = gtk_label_new("messages");
    ToolboxWindow& toolbox = ToolboxWindow::create(worlds, friends, messages, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), toolbox.widget());
    gtk_widget_show_all(window);
    EXPECT_EQ(toolbox.selected(), "Worlds");
    EXPECT_EQ(gtk_stack_get_visible_child(toolbox.panes()), worlds);
    EXPECT_EQ(toolbox.toolbar().layout(), (std::vector<std::string>{"Worlds", "Friends", "Messages"}));
    EXPECT_EQ(toolbox.toolbar().key(), "toolboxToolbar");
    // Each pane, chosen by name, by its toolbar item or by whatever else
    // shows it (the side tab bar), and the toolbar's selection follows.
    const std::pair<const char*, GtkWidget*> rows[] = {
        {"Friends", friends}, {"Messages", messages}, {"Elsewhere", messages}, {"Worlds", worlds}};
    // The rows depend on their order. "Elsewhere" names no pane, so the one shown before it,
    // messages, must stay.
    for (const auto& [name, pane] : rows) {
        toolbox.select(name);
        EXPECT_EQ(gtk_stack_get_visible_child(toolbox.panes()), pane) << name;
        // Asks for the item of selected() and not of `name`, because "Elsewhere" has no item.
        EXPECT_TRUE(gtk_toggle_tool_button_get_active(toolbox.item(toolbox.selected()))) << name;
    }
    for (const auto& [name, pane] : rows) {
        // Null for "Elsewhere", which is skipped here; the other three are switched on through
        // their toolbar items.
        if (GtkToggleToolButton* item = toolbox.item(name)) {
            gtk_toggle_tool_button_set_active(item, TRUE);
            EXPECT_EQ(gtk_stack_get_visible_child(toolbox.panes()), pane) << name;
        }
    }
    // Changes the stack behind the toolbox's back, so the toolbar can follow just by watching the
    // stack.
    gtk_stack_set_visible_child(toolbox.panes(), friends);
    EXPECT_TRUE(gtk_toggle_tool_button_get_active(toolbox.item("Friends")));
    EXPECT_FALSE(gtk_toggle_tool_button_get_active(toolbox.item("Worlds")));
    // An item taken off the toolbar still follows the pane.
    toolbox.toolbar().setLayout({"Messages", "Flexible Space", "Worlds"});
    EXPECT_EQ(gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbox.toolbar().toolbar())), 3);
    // Friends is off the toolbar while the pane changes from friends to worlds. Once it is put
    // back, the selection must be right and the item must stand at index 0.
    toolbox.select("Worlds");
    toolbox.toolbar().setLayout({"Friends", "Worlds", "Messages"});
    EXPECT_TRUE(gtk_toggle_tool_button_get_active(toolbox.item("Worlds")));
    EXPECT_EQ(gtk_toolbar_get_item_index(toolbox.toolbar().toolbar(), GTK_TOOL_ITEM(toolbox.item("Friends"))), 0);
    gtk_widget_destroy(window);

    // The layout comes from the preferences and goes back there.
    ConfigFile preferences;
    // These preferences have no file behind them, and the panes may be null, since just the
    // toolbar's layout is looked at.
    preferences.setString("toolboxToolbar", "Messages,Space,Worlds");
    ToolboxWindow& saved = ToolboxWindow::create(nullptr, nullptr, nullptr, &preferences);
    // This widget sits in no window, so the test takes over its floating reference. That keeps it
    // valid through the destroy below, and the unref then releases it.
    GtkWidget* panel = GTK_WIDGET(g_object_ref_sink(saved.widget()));
    EXPECT_EQ(saved.toolbar().layout(), (std::vector<std::string>{"Messages", "Space", "Worlds"}));
    saved.toolbar().setLayout({"Friends"});
    // The new layout is in the preferences as soon as setLayout() returns, without waiting for the
    // toolbox to go.
    EXPECT_EQ(preferences.getString("toolboxToolbar", ""), "Friends");
    gtk_widget_destroy(panel);
    g_object_unref(panel);
}

} // namespace

namespace {

// A list of three rows in a shown window, right-clicked through its event handling.
TEST(RightClickSelectionTest, ARightClickSelectsTheClickedRowOrNone)
{
    ZKTEST_REQUIRE(gtkReady(), "an X display");
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const char* name : {"Ann", "Bob", "Cyd"})
        gtk_list_store_insert_with_values(store, nullptr, -1, 0, name, -1);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference, so the model lives as long as the view does.
    g_object_unref(store);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Name", gtk_cell_renderer_text_new(), "text",
                                                0, nullptr);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    // Lets several rows be selected at once, so that the test can start with all three and see a
    // right click narrow them to one.
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
    selectRowOnRightClick(GTK_TREE_VIEW(view));
    int menus = 0; // a context-menu handler connected later still runs
    // Connected after selectRowOnRightClick(), so it runs only if the handler before it lets the
    // event go on. Returning FALSE passes it further.
    g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, int* count) {
                         *count += e->button == 3;
                         return FALSE;
                     }),
                     &menus);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 300);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    // Cell areas are known once the view is realised and laid out, so the clicks have to wait for
    // that.
    runMainLoopUntil([&] { return gtk_widget_get_realized(view) && gtk_widget_get_allocated_height(view) > 100; },
                     5000);

    // Answers the y of the row's middle in coordinates of the view's bin window, the same window
    // that press() puts into its event.
    auto rowMiddle = [&](int row) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        GdkRectangle area;
        gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view), path, nullptr, &area);
        gtk_tree_path_free(path);
        return area.y + area.height / 2;
    };
    auto press = [&](guint button, int y) {
        GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
        // Freeing the event releases its window, so the event must own a reference. The tree view
        // accepts clicks on rows just when they come from its bin window.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view))));
        event->button.button = button;
        event->button.x = 20;
        event->button.y = y;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        // Hands the event straight to the widget's handlers, so the test doesn't depend on the
        // pointer or on which window lies on top.
        gtk_widget_event(view, event);
        gdk_event_free(event);
    };
    auto selected = [&] {
        std::vector<int> rows;
        GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
        // The list has no nested rows, so a path's first index is the row number.
        for (GList* item = paths; item; item = item->next)
            rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(item->data))[0]);
        g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
        return rows;
    };

    gtk_tree_selection_select_all(selection);
    press(3, rowMiddle(1));
    EXPECT_EQ(selected(), std::vector<int>{1}) << "the clicked row becomes the only selected one";
    press(3, rowMiddle(2));
    EXPECT_EQ(selected(), std::vector<int>{2});
    // The window is 300 high and three rows of text end well above 280, so this press meets the
    // empty part of the view.
    press(3, 280);
    EXPECT_EQ(selected(), std::vector<int>{}) << "a click below the rows clears the selection";
    // All three presses reached the later handler, the one that met no row included.
    EXPECT_EQ(menus, 3);
    gtk_widget_destroy(window);
}

} // namespace

namespace {

// A split whose first side holds the bar and a stack of three tabs.
TEST(SideTabBarTest, ClicksSwitchTabsAndOpenOrCollapseThePane)
{
    ZKTEST_REQUIRE(gtkReady(), "an X display");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    GtkWidget* split = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    GtkWidget* stack = gtk_stack_new();
    GtkWidget* tabs[3];
    for (int i = 0; i < 3; ++i) {
        tabs[i] = gtk_label_new(("tab " + std::to_string(i)).c_str());
        gtk_stack_add_named(GTK_STACK(stack), tabs[i], ("tab" + std::to_string(i)).c_str());
    }
    // The bar gets the split, whose divider it moves, and the stack, whose page it switches; it is
    // packed beside the stack in the split's first side.
    SideTabBar& bar = SideTabBar::create(GTK_PANED(split), GTK_STACK(stack));
    GtkWidget* side = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(side), bar.widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(side), stack, TRUE, TRUE, 0);
    // The side doesn't grow with the window, and it may become narrower than its content asks for.
    // Without the second, the divider couldn't go down to the collapsed width.
    gtk_paned_pack1(GTK_PANED(split), side, FALSE, TRUE);
    gtk_paned_pack2(GTK_PANED(split), gtk_label_new("world"), TRUE, FALSE);
    gtk_paned_set_position(GTK_PANED(split), SideTabBar::kOpenWidth);
    gtk_container_add(GTK_CONTAINER(window), split);
    gtk_widget_show_all(window);
    auto settle = [&] {
        // A click starts a movement of the divider, so position and state are read once it has
        // ended. The wait after it lets the main loop run on for 100000 microseconds, a tenth of a
        // second.
        runMainLoopUntil([&] { return !bar.animating(); }, 5000);
        // One more layout pass for the new divider position.
        const gint64 until = g_get_monotonic_time() + 100000;
        runMainLoopUntil([&] { return g_get_monotonic_time() > until; }, 1000);
    };
    settle();
    ASSERT_FALSE(bar.collapsed());

    auto click = [&](double y) {
        GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
        // As in any event built by hand, the window needs a reference of its own, which
        // gdk_event_free() gives back.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(bar.widget())));
        event->button.button = GDK_BUTTON_PRIMARY;
        event->button.x = 10;
        event->button.y = y;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(bar.widget(), event);
        gdk_event_free(event);
        settle();
    };
    struct Row {
        const char* name;
        double y;
        int tab;
        int position;
    };
    // The rows build on each other, since the same click means different things by state. 40 and
    // 63 both meet the second icon: the first click shows its tab, the next finds it shown and
    // collapses the pane. 2 then opens the pane again on the first tab, and 95 meets the third
    // icon.
    const Row rows[] = {
        {"second icon shows the second tab", 40, 1, SideTabBar::kOpenWidth},
        {"the shown tab's icon collapses the pane", 63, 1, SideTabBar::kCollapsedWidth},
        {"below the last icon nothing happens", 200, 1, SideTabBar::kCollapsedWidth},
        {"another icon opens the collapsed pane on its tab", 2, 0, SideTabBar::kOpenWidth},
        {"the third icon", 95, 2, SideTabBar::kOpenWidth},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        click(row.y);
        EXPECT_EQ(gtk_stack_get_visible_child(GTK_STACK(stack)), tabs[row.tab]);
        EXPECT_EQ(gtk_paned_get_position(GTK_PANED(split)), row.position);
        // The bar's own state must agree with the divider, which the line before has checked.
        EXPECT_EQ(bar.collapsed(), row.position == SideTabBar::kCollapsedWidth);
    }
    gtk_widget_destroy(window);
}

} // namespace
