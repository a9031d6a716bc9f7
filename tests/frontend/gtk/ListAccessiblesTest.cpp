// The main window's lists as a screen reader reads them: run on the
// desktop's accessibility bus (with_accessibility_bus.sh), the world list,
// the friend list and the user list are read through at-spi by a program of
// their own (accessibility_reader), as an assistive technology reads them,
// row by row, cell by cell. Each row reads as it shows, in the order it
// shows its cells: a user's and a friend's name with the number that tells
// look-alikes apart, a world's name and its user count, and the words of the
// icons that tell a sighted user which worlds are up and which friends are
// online (a friend offline shows no icon, and reads so too); and reads anew
// once the row shows otherwise. The demo's village, as the test server
// lists it, reads up.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "foundation/names/ShownNames.h"
#include "frontend/gtk/AccessibleCellNames.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/SmallWindows/ToolboxWindow.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"
#include "tests/world/LoopbackSession.h"
#include "tools/testserver/DemoWorld.h"

using namespace zkfrontend;

namespace {

constexpr int kSettleMs = 2000;

struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

std::string testFolder()
{
    const char* root = std::getenv("QUELORA_TEST_TMP");
    return std::string(root && *root ? root : "/tmp") + "/listaccessibles-" + std::to_string(getpid());
}

// What each row of each table read: its cells' names in order, those that
// read nothing left out, joined by blanks.
using RowsRead = std::map<std::string, std::vector<std::string>>;

// The tables named, read by the reader program through the accessibility
// bus while this process's main loop answers it.
RowsRead readTables(const std::vector<std::string>& tables)
{
    const char* reader = std::getenv("QUELORA_ACCESSIBILITY_READER");
    EXPECT_TRUE(reader && *reader) << "QUELORA_ACCESSIBILITY_READER names no program";
    if (!reader || !*reader)
        return {};
    std::vector<std::string> arguments = {reader, std::to_string(getpid())};
    arguments.insert(arguments.end(), tables.begin(), tables.end());
    std::vector<const gchar*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    EXPECT_TRUE(process) << (error ? error->message : "");
    g_clear_error(&error);
    if (!process)
        return {};
    struct Answer {
        bool done = false;
        bool read = false;
        std::string out;
    } answer;
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            gchar* out = nullptr;
            answer->read = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
            answer->out = out ? out : "";
            g_free(out);
            answer->done = true;
        },
        &answer);
    // The reader's questions are answered here, as the main loop runs.
    const bool done = runMainLoopUntil([&] { return answer.done; }, zktest::kWaitLimitMs);
    EXPECT_TRUE(done) << "the reader did not finish";
    if (!done) {
        g_subprocess_force_exit(process);
        runMainLoopUntil([&] { return answer.done; }, zktest::kWaitLimitMs);
    }
    EXPECT_TRUE(answer.read);
    EXPECT_TRUE(g_subprocess_get_successful(process)) << "the reader failed";
    g_object_unref(process);

    // "TABLE\tROW\tCOLUMN\tNAME" per cell, "TABLE\trows\tN" first.
    RowsRead rows;
    std::istringstream lines(answer.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 3 && fields[1] == "rows") {
            rows[fields[0]].assign(std::stoul(fields[2]), std::string());
            continue;
        }
        if (fields.size() == 3)
            fields.emplace_back(); // a cell that reads nothing
        if (fields.size() != 4 || !rows.count(fields[0])) {
            ADD_FAILURE() << "the reader wrote: " << line;
            continue;
        }
        std::vector<std::string>& table = rows[fields[0]];
        const std::size_t row = std::stoul(fields[1]);
        gchar* name = g_strcompress(fields[3].c_str());
        if (row < table.size() && *name) {
            if (!table[row].empty())
                table[row] += ' ';
            table[row] += name;
        }
        g_free(name);
    }
    return rows;
}

class ListAccessiblesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* bus = std::getenv("AT_SPI_BUS_ADDRESS");
        ZKTEST_REQUIRE(bus && *bus, "the accessibility bus (run through with_accessibility_bus.sh)");
        ZKTEST_REQUIRE_GTK_DISPLAY();
        folder_ = testFolder();
        zk::paths::createFolders(folder_, 0700);
        preferences_ = std::make_unique<Preferences>(folder_ + "/prefs");
        gui_ = std::make_unique<GtkGui>();
        ui_ = gtk_builder_new();
        GError* error = nullptr;
        const std::string uiFolder = zk::paths::resourceFolder() + "/ui/";
        ASSERT_TRUE(gtk_builder_add_from_file(ui_, (uiFolder + "main.ui").c_str(), &error))
            << (error ? error->message : "");
        window_ = std::make_unique<MainWindow>(ui_, uiFolder, *gui_, *preferences_, MainWindow::Session{}, 30000);
    }

    void TearDown() override
    {
        // The window goes with its test: a reader finds the next test's
        // lists, not this one's.
        GtkWidget* top = window_ ? GTK_WIDGET(window_->window()) : nullptr;
        window_.reset();
        if (top)
            gtk_widget_destroy(top);
        if (ui_)
            g_object_unref(ui_);
        gui_.reset();
        settle();
    }

    static void settle()
    {
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, kSettleMs);
    }

    std::string folder_;
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<GtkGui> gui_;
    GtkBuilder* ui_ = nullptr;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ListAccessiblesTest, EachRowReadsAsItShows)
{
    const auto names = std::make_shared<zk::ShownNames>();
    gui_->setShownNames(names);
    const auto addFriend = [&](const char* name, int online, int userId) {
        names->setFriend(userId, name);
        gui_->friendItem(name, online, userId);
    };
    const auto arrive = [&](int session, int userId, const char* name) {
        names->enterWorld(session, userId, name);
        gui_->avatarAdd(session, userId, name, "", "");
    };
    // Look-alikes, a name that draws a mark, an offline world and friend.
    gui_->worldList("Cafe", 1, 0);
    gui_->worldList("Caf\u200Fe", 12, 0);
    gui_->worldList("Closed", 0, 1);
    addFriend("alice", 1, 101);
    addFriend("alice\u200B", 0, 104);
    addFriend("margaret", 1, 105);
    arrive(7, 102, "\u202Ebob");
    arrive(8, 104, "bob\u200B");
    arrive(9, 106, "carol");
    GtkWidget* top = GTK_WIDGET(window_->window());
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    settle();

    // Each list as a reader finds it: the worlds and the friends each in
    // the toolbox's pane, shown.
    struct Case {
        const char* table;
        const char* pane;
        std::vector<std::string> rows;
    };
    const auto expectRead = [&](const Case& c) {
        window_->toolbox().select(c.pane);
        settle();
        EXPECT_EQ(readTables({c.table})[c.table], c.rows) << c.table;
    };
    const Case before[] = {
        {MainWindow::kWorldListName,
         ToolboxWindow::kWorlds,
         {"online Cafe 1", "online Caf<U+200F>e 12", "offline Closed 0"}},
        {MainWindow::kFriendListName,
         ToolboxWindow::kFriends,
         {"online alice (#101)", "offline alice<U+200B> (#104)", "online margaret"}},
        {MainWindow::kUserListName, ToolboxWindow::kFriends, {"bob <U+202E> (#102)", "bob<U+200B> (#104)", "carol"}},
    };
    for (const Case& c : before)
        expectRead(c);

    // Rows shown anew read anew: a count changed, a world gone down and
    // another come up, a friend gone offline and another come online, a
    // look-alike gone and another come, a newcomer sorted first.
    gui_->worldList("Cafe", 5, 0);
    gui_->worldList("Caf\u200Fe", 12, 1);
    gui_->worldList("Closed", 0, 0);
    gui_->friendItem("alice", 0, 101);
    gui_->friendItem("alice\u200B", 1, 104);
    gui_->avatarDelete(8);
    names->leaveWorld(8);
    arrive(10, 107, "carol\u200B");
    arrive(11, 108, "aaron");
    settle();
    const Case after[] = {
        {MainWindow::kWorldListName,
         ToolboxWindow::kWorlds,
         {"online Cafe 5", "offline Caf<U+200F>e 12", "online Closed 0"}},
        {MainWindow::kFriendListName,
         ToolboxWindow::kFriends,
         {"offline alice (#101)", "online alice<U+200B> (#104)", "online margaret"}},
        {MainWindow::kUserListName,
         ToolboxWindow::kWorlds,
         {"aaron", "bob <U+202E> (#102)", "carol (#106)", "carol<U+200B> (#107)"}},
    };
    for (const Case& c : after)
        expectRead(c);
}

// The demo as its user meets it: logged in to the test server's demo
// village, the world list reads the village up (the world list's state 0),
// not down.
TEST_F(ListAccessiblesTest, TheDemosVillageReadsOnline)
{
    namespace ts = quelora::testserver;
    ts::ServerOptions options = ts::test::defaultOptions();
    // The village is listed, never entered: no object path is fetched.
    options.fixture = ts::parseFixture(ts::demo::demoFixture("http://127.0.0.1:1/"));
    const std::unique_ptr<ts::TestServer> server = ts::test::startServer(std::move(options));
    zkgui::install(gui_.get());
    const struct Uninstalled {
        ~Uninstalled() { zkgui::install(nullptr); }
    } uninstalled;
    Universe::Options session;
    session.universeCaPem = ts::test::testPki().caPem;
    session.worldCaPem = ts::test::testPki().caPem;
    auto universe = std::make_unique<Universe>(session);
    gui_->setShownNames(universe->shownNames());
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        return worldtest::pumpContextUntil(nullptr, done, std::chrono::milliseconds(zktest::kWaitLimitMs),
                                           [&] { universe->update(); });
    };
    const auto await = [&](const std::function<void(Universe::Completion)>& operation) {
        int result = worldtest::kPending;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result != worldtest::kPending; })) << "no completion";
        return result;
    };
    EXPECT_EQ(await([&](auto done) { universe->connect("127.0.0.1", server->universePort(), done); }), 0);
    EXPECT_EQ(await([&](auto done) { universe->login(ts::demo::kUserName, ts::demo::kUserPassword, done); }), 0);
    GtkTreeModel* worlds = GTK_TREE_MODEL(window_->worldStore());
    EXPECT_TRUE(pumpUntil([&] { return gtk_tree_model_iter_n_children(worlds, nullptr) > 0; })) << "no world listed";
    GtkWidget* top = GTK_WIDGET(window_->window());
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    window_->toolbox().select(ToolboxWindow::kWorlds);
    settle();
    EXPECT_EQ(readTables({MainWindow::kWorldListName})[MainWindow::kWorldListName],
              (std::vector<std::string>{"online " + std::string(ts::demo::kWorldName) + " 0"}));
}

// An icon cell's words as the list's own accessible hands them out, in
// this process: each row its own icon's, also when the renderer, which
// draws every row in turn, holds another row's icon; an icon without words
// reads nothing. A row that changes its icon in place reads the new words
// and tells a reader that read the old ones, once.
TEST(IconCellNamesTest, EachIconReadsItsRowsWordsAndSaysWhenTheyChange)
{
    ZKTEST_REQUIRE_GTK_DISPLAY();
    installAccessibleCellNames();
    constexpr IconWords kWords[] = {{"go-up", "up"}, {"", "down"}};
    struct Row {
        const char* icon;
        const char* read;
    };
    constexpr Row kRows[] = {{"go-up", "up"}, {"", "down"}, {"go-down", ""}, {"go-up", "up"}};
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const Row& row : kRows)
        gtk_list_store_insert_with_values(store, nullptr, -1, 0, row.icon, -1);
    GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    GtkCellRenderer* renderer = gtk_cell_renderer_pixbuf_new();
    readIconsAs(renderer, kWords);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(list), -1, "", renderer, "icon-name", 0, nullptr);
    const std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> top(gtk_window_new(GTK_WINDOW_TOPLEVEL), gtk_widget_destroy);
    gtk_container_add(GTK_CONTAINER(top.get()), list);
    gtk_widget_show_all(top.get());
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top.get()); }, zktest::kWaitLimitMs));

    // Every cell made before any is read: the renderer then holds the
    // last one's icon.
    using Cell = std::unique_ptr<AtkObject, void (*)(AtkObject*)>;
    const auto unref = [](AtkObject* cell) { g_object_unref(cell); };
    AtkTable* table = ATK_TABLE(gtk_widget_get_accessible(list));
    std::vector<Cell> cells;
    for (std::size_t row = 0; row < std::size(kRows); ++row) {
        cells.emplace_back(atk_table_ref_at(table, static_cast<gint>(row), 0), unref);
        ASSERT_TRUE(cells.back()) << "row " << row;
    }
    const auto nameOf = [](const Cell& cell) {
        const gchar* name = atk_object_get_name(cell.get());
        return std::string(name ? name : "");
    };
    for (std::size_t row = 0; row < std::size(kRows); ++row)
        EXPECT_EQ(nameOf(cells[row]), kRows[row].read) << "row " << row;

    int told = 0;
    g_signal_connect(cells[0].get(), "notify::accessible-name",
                     G_CALLBACK(+[](GObject*, GParamSpec*, int* count) { ++*count; }), &told);
    GtkTreeIter first;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &first));
    gtk_list_store_set(store, &first, 0, "", -1);
    EXPECT_EQ(nameOf(cells[0]), "down");
    EXPECT_EQ(told, 1);
    gtk_list_store_set(store, &first, 0, "", -1); // the same icon again
    EXPECT_EQ(told, 1);
    EXPECT_EQ(nameOf(cells[3]), "up");
    g_signal_handlers_disconnect_by_data(cells[0].get(), &told);
}

} // namespace
