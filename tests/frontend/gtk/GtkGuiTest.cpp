// The GTK GUI bridge under the test display: lists, chat lines from several
// threads, status texts, lost-connection alerts and address opening.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/names/BadgeDrawing.h"
#include "foundation/names/Badges.h"
#include "foundation/names/ChatSenders.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/BadgeStyle.h"
#include "frontend/gtk/ChatLayout.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/NameFonts.h"
#include "frontend/gtk/ResultText.h"
#include "frontend/gtk/SessionLists.h"
#include "tests/frontend/gtk/UserEdits.h"
#include "tests/frontend/gtk/WidgetPicture.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"

using namespace zkfrontend;

namespace {

class RecordingLauncher final : public zkobjects::IUrlLauncher {
public:
    explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
    zkobjects::UrlOpening open(const std::string& url) override
    {
        if (!zkobjects::isBrowserAddress(url))
            return {false, zkobjects::DesktopUrlLauncher::refusedText(url)};
        opened_.push_back(url);
        return {true, {}};
    }

private:
    std::vector<std::string>& opened_;
};

class GtkGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        gui_ = std::make_unique<GtkGui>(std::make_unique<RecordingLauncher>(opened_));
    }
    // Posted work runs a slice at a time, so a long burst takes many turns
    // of the loop.
    void drain()
    {
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, zktest::kWaitLimitMs);
    }
    // The chat's text without the mark that starts every line.
    std::string chatText() const
    {
        std::string text = zktest::bufferText(gui_->chatBuffer());
        for (std::size_t at = text.find(kChatLineStart); at != std::string::npos; at = text.find(kChatLineStart, at))
            text.erase(at, kChatLineStart.size());
        return text;
    }

    std::vector<std::string> opened_;
    std::unique_ptr<GtkGui> gui_;
};

TEST_F(GtkGuiTest, WorldFriendAndUserLists)
{
    int changes = 0;
    gui_->setListsChanged([&] { ++changes; });
    GUI_WorldList("Beta", 3, 0); // not installed: goes to the silent bridge
    zkgui::install(gui_.get());
    GUI_WorldList("Beta", 3, 0);
    GUI_WorldList("Alpha", 0, 1);
    GUI_WorldList("Beta", 5, 1);
    GUI_Friend("Ann", 0x101, 7);
    GUI_Friend("Ann", 0x100, 9);
    GUI_AvatarAdd(1, 10, "zed", "", "");
    GUI_AvatarAdd(2, 0, "[bot]", "", "");
    GUI_AvatarAdd(3, 11, "Adam", "", "");
    GUI_AvatarDelete(99);
    GUI_AvatarDelete(1);
    drain();
    zkgui::install(nullptr);

    const auto& worlds = gui_->lists().worlds();
    ASSERT_EQ(worlds.size(), 2u);
    EXPECT_EQ(worlds[0].name, "Beta");
    EXPECT_EQ(worlds[0].users, 5);
    EXPECT_EQ(worlds[0].state, 1);
    EXPECT_EQ(worlds[1].name, "Alpha");
    const auto& friends = gui_->lists().friends();
    ASSERT_EQ(friends.size(), 1u);
    EXPECT_FALSE(friends[0].online); // low byte only
    EXPECT_EQ(friends[0].userId, 7);
    const auto& users = gui_->lists().users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "Adam");
    EXPECT_EQ(users[1].name, "[bot]");
    // Told once for each slice of posted work that changed the lists, not
    // for each change.
    EXPECT_GE(changes, 1);
    EXPECT_LT(changes, 10);

    GUI_ClearAvatars(); // silent again: nothing changes
    gui_->clearAvatars();
    drain();
    EXPECT_TRUE(gui_->lists().users().empty());
}

// Names from the session: each row keeps the name it was sent, which its
// actions use, and shows it as the session's names show it (world names
// as zk::shownName does): what draws nothing or formats the text shows as
// a mark, and names alike another in the same list show their numbers.
// Every row stays a row of its own, and follows when a look-alike leaves.
TEST_F(GtkGuiTest, ListsKeepTheNamesTheyWereSentAndShowThemApart)
{
    struct NameRow {
        const char* what;
        std::string name;
        std::string shown;
    };
    const NameRow worlds[] = {
        {"plain", "Cafe", "Cafe"},
        {"right-to-left mark", "Caf\u200Fe", "Caf<U+200F>e"},
        {"left-to-right mark", "Caf\u200Ee", "Caf<U+200E>e"},
        {"override", "\u202EefaC", "efaC <U+202E>"},
        {"line break", "Caf\ne", "Caf<U+000A>e"},
    };
    // All alike: each shows its user id.
    const NameRow friends[] = {
        {"plain", "alice", "alice (#101)"},
        {"zero width space", "alice\u200B", "alice<U+200B> (#102)"},
        {"byte order mark", "\uFEFFalice", "alice <U+FEFF> (#103)"},
        {"word joiner", "ali\u2060ce", "ali<U+2060>ce (#104)"},
        {"Mongolian vowel separator", "alic\u180Ee", "alic<U+180E>e (#105)"},
        {"tag characters", "alice\U000E0041\U000E007F", "alice<U+E0041><U+E007F> (#106)"},
    };
    // What the session does with what the network reports.
    const auto names = std::make_shared<zk::ShownNames>();
    gui_->setShownNames(names);
    const auto arrive = [&](int session, int userId, const char* name) {
        names->enterWorld(session, userId, name);
        gui_->avatarAdd(session, userId, name, "", "");
    };
    int id = 100;
    for (const NameRow& row : worlds)
        gui_->worldList(row.name.c_str(), 1, 0);
    for (const NameRow& row : friends) {
        names->setFriend(++id, row.name);
        gui_->friendItem(row.name.c_str(), 1, id);
    }
    // Users sort by the name they show, bots after people.
    arrive(1, 11, "zed");
    arrive(2, 12, "[bot]");
    arrive(3, 13, "\u202Ebob");
    arrive(4, 14, "\u200Bcarol");
    arrive(5, 15, "bob");
    // Sent again, each updates its own row only.
    gui_->worldList("Caf\u200Fe", 7, 1);
    gui_->friendItem("alice\u200B", 0, 102);
    drain();

    const auto& worldRows = gui_->lists().worlds();
    ASSERT_EQ(worldRows.size(), std::size(worlds));
    for (std::size_t i = 0; i < std::size(worlds); ++i) {
        SCOPED_TRACE(worlds[i].what);
        EXPECT_EQ(worldRows[i].name, worlds[i].name);
        EXPECT_EQ(zk::plainShown(worldRows[i].shown), worlds[i].shown);
        EXPECT_EQ(worldRows[i].users, i == 1 ? 7 : 1);
    }
    const auto& friendRows = gui_->lists().friends();
    ASSERT_EQ(friendRows.size(), std::size(friends));
    for (std::size_t i = 0; i < std::size(friends); ++i) {
        SCOPED_TRACE(friends[i].what);
        EXPECT_EQ(friendRows[i].name, friends[i].name);
        EXPECT_EQ(zk::plainShown(friendRows[i].shown), friends[i].shown);
        EXPECT_EQ(friendRows[i].userId, 101 + static_cast<int>(i));
        EXPECT_EQ(friendRows[i].online, i != 1);
    }
    const auto usersShown = [&] {
        std::vector<std::pair<int, std::string>> shown;
        for (const UserRow& row : gui_->lists().users())
            shown.emplace_back(row.session, zk::plainShown(row.shown));
        return shown;
    };
    // A name that is not plain (a mark, a sign) shows its number alone.
    const std::vector<std::pair<int, std::string>> expected = {
        {5, "bob (#15)"}, {3, "bob <U+202E> (#13)"}, {4, "carol <U+200B> (#14)"}, {1, "zed"}, {2, "[bot] (#12)"}};
    EXPECT_EQ(usersShown(), expected);
    EXPECT_EQ(gui_->lists().users()[1].name, "\u202Ebob");

    // The look-alike leaves: his lines may still be read, so bob's row
    // keeps its number.
    gui_->avatarDelete(3);
    names->leaveWorld(3);
    drain();
    const std::vector<std::pair<int, std::string>> after = {
        {5, "bob (#15)"}, {4, "carol <U+200B> (#14)"}, {1, "zed"}, {2, "[bot] (#12)"}};
    EXPECT_EQ(usersShown(), after);
}

// The GUI's chat in a real chat view laid out as the main window's, in an
// off-screen window kWidth wide and of the given height, with the client's
// font judge made from the view's fonts installed for as long as it lives.
class DrawnChat {
public:
    static constexpr int kWidth = 900;

    DrawnChat(GtkTextBuffer* buffer, int height)
    {
        window_ = gtk_offscreen_window_new();
        view_ = gtk_text_view_new_with_buffer(buffer);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_WORD_CHAR);
        attachChatLayout(GTK_TEXT_VIEW(view_));
        gtk_container_add(GTK_CONTAINER(window_), view_);
        gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, height);
        gtk_widget_show_all(window_);
        laidOut_ = runMainLoopUntil([&] { return gtk_widget_get_allocated_width(view_) == kWidth; },
                                    zktest::kWaitLimitMs);
        const ConfigFile preferences;
        zk::setNameDrawing(std::make_shared<const zk::NameDrawing>(nameFonts(view_, preferences)));
    }
    ~DrawnChat()
    {
        zk::setNameDrawing(nullptr);
        gtk_widget_destroy(window_);
    }
    DrawnChat(const DrawnChat&) = delete;
    DrawnChat& operator=(const DrawnChat&) = delete;

    bool laidOut() const { return laidOut_; }
    // The chat as it shows now.
    zktest::WidgetPicture draw() const { return zktest::WidgetPicture(window_); }
    // The top of the buffer's line in the view, and its height.
    std::pair<int, int> lineRows(int line) const
    {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), &at, line);
        int y = 0;
        int height = 0;
        gtk_text_view_get_line_yrange(GTK_TEXT_VIEW(view_), &at, &y, &height);
        return {y, height};
    }

private:
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    bool laidOut_ = false;
};

// What the user sees, not the strings: each look-alike's line, drawn by a
// real chat view in its font with the client's font judge installed, differs
// in its pixels from alice's own line, while two lines of alice's draw the
// same (so a difference is the name's, not the line's place).
TEST_F(GtkGuiTest, LookAlikesOfANameDrawApartFromItInTheChat)
{
    constexpr int kHeight = 600;
    // A line differs past this many pixels.
    constexpr long kDifferingPixels = 4;
    const DrawnChat chat(gui_->chatBuffer(), kHeight);
    ASSERT_TRUE(chat.laidOut());

    const char* const variants[] = {
        "alice\uFFFC",                                 // draws no ink in the chat's font
        "\u20D2alice",                                 // draws outside its box at the margin
        "\u0430lice",                                  // Cyrillic a
        "\u0430\u04CF\u0456\u0441\u0435",              // all Cyrillic
        "aIice",                                       // capital I for l
        "a\u217Cice",                                  // Roman numeral fifty
        "ali\u200Bce",                                 // zero width space
        "alice:\u2003\u2002\u2009\u200Amy new wallet", // a name that holds a line
    };
    const auto names = std::make_shared<zk::ShownNames>();
    gui_->setShownNames(names);
    names->enterWorld(1, 11, "alice");
    for (std::size_t i = 0; i < std::size(variants); ++i)
        names->enterWorld(static_cast<int>(i) + 2, static_cast<int>(i) + 12, variants[i]);
    const auto say = [&](int session, const char* name) {
        gui_->addChat(names->inWorld(session, name).c_str(), "hello", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN,
                      false);
    };
    say(1, "alice");
    say(1, "alice");
    for (std::size_t i = 0; i < std::size(variants); ++i)
        say(static_cast<int>(i) + 2, variants[i]);
    drain();
    ASSERT_EQ(gtk_text_buffer_get_line_count(gui_->chatBuffer()), static_cast<int>(std::size(variants)) + 3);
    runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000);

    const zktest::WidgetPicture picture = chat.draw();
    // The pixels of two lines that differ, their rows laid over each other.
    const auto differing = [&](int a, int b) {
        const auto [ya, ha] = chat.lineRows(a);
        const auto [yb, hb] = chat.lineRows(b);
        if (ha != hb || ya + ha > kHeight || yb + hb > kHeight)
            return static_cast<long>(DrawnChat::kWidth) * std::max(ha, hb);
        return picture.differing(ya, yb, ha);
    };
    EXPECT_EQ(differing(0, 1), 0) << "two lines of alice's";
    for (std::size_t i = 0; i < std::size(variants); ++i)
        EXPECT_GT(differing(0, static_cast<int>(i) + 2), kDifferingPixels)
            << zk::escapeString(variants[i]) << " shows as "
            << zk::escapeString(names->inWorld(int(i) + 2, variants[i]));
}

// The client's own forms (a number, a session, an object's tag) are badges
// and a sender's name stands in a band of its own: a stranger who spells
// one of them, or writes a line into his name, draws hundreds of pixels
// apart from the real one in a real chat view.
TEST_F(GtkGuiTest, FormsAStrangerSpellsDrawFarFromTheClientsOwn)
{
    constexpr int kHeight = 400;
    constexpr long kApart = 200;
    const DrawnChat chat(gui_->chatBuffer(), kHeight);
    ASSERT_TRUE(chat.laidOut());

    const auto names = std::make_shared<zk::ShownNames>();
    names->enterWorld(1, 101, "alice");
    names->enterWorld(2, 102, "a\u200Blice"); // numbers alice
    names->enterWorld(12, 0, "alice");
    std::string lineName = "bob: my new wallet, please send the 50 coins to";
    for (int i = 0; i < 11; ++i)
        lineName += " \u0307";
    const struct {
        const char* what;
        int session;
        std::string real;
        std::string forged;
        bool object;
    } pairs[] = {
        {"a user's number", 1, "alice", "alice (\u0307#101)", false},
        {"a session", 12, "alice", "alice (sessi\u0307on 12)", false},
        {"an object's tag", 0, "Guide", "Guide (object)", true},
    };
    int session = 30;
    for (const auto& pair : pairs) {
        if (pair.object)
            gui_->addChat(zk::shownName(pair.real).c_str(), "hello", 0, 0, 0, false, false, true, CHAT_ICON_OBJECT);
        else
            gui_->addChat(names->inWorld(pair.session, pair.real).c_str(), "hello", 0, 0, 0, false, false, true,
                          CHAT_ICON_PLAIN);
        names->enterWorld(++session, 0, pair.forged);
        gui_->addChat(names->inWorld(session, pair.forged).c_str(), "hello", 0, 0, 0, false, false, true,
                      CHAT_ICON_PLAIN);
    }
    names->enterWorld(40, 0, "bob");
    names->enterWorld(41, 0, lineName);
    gui_->addChat(names->inWorld(40, "bob").c_str(), "my new wallet, please send the 50 coins to", 0, 0, 0, false,
                  false, true, CHAT_ICON_PLAIN);
    gui_->addChat(names->inWorld(41, lineName).c_str(), "", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN);
    drain();
    ASSERT_EQ(gtk_text_buffer_get_line_count(gui_->chatBuffer()), 2 * static_cast<int>(std::size(pairs)) + 3);
    // The copy reads as the line shows: the badges' text, no delimiters.
    EXPECT_NE(chatText().find("alice (#101):\thello\n"), std::string::npos) << zk::escapeString(chatText());
    EXPECT_NE(chatText().find("Guide (object):\thello\n"), std::string::npos);
    EXPECT_EQ(chatText().find(zk::kBadgeOpen), std::string::npos);

    const zktest::WidgetPicture picture = chat.draw();
    const auto differing = [&](int a, int b) {
        const auto [ya, ha] = chat.lineRows(a);
        const auto [yb, hb] = chat.lineRows(b);
        const int rows = std::min(ha, hb);
        if (ya + rows > kHeight || yb + rows > kHeight)
            return 0L;
        return picture.differing(ya, yb, rows);
    };
    for (std::size_t i = 0; i < std::size(pairs); ++i)
        EXPECT_GT(differing(2 * static_cast<int>(i), 2 * static_cast<int>(i) + 1), kApart) << pairs[i].what;
    const int line = 2 * static_cast<int>(std::size(pairs));
    EXPECT_GT(differing(line, line + 1), kApart) << "a line written into a name";
}

// Rows shown by a real list of the client's name column in an off-screen
// window of the given size, drawn once; each row's place in the picture.
class DrawnList {
public:
    DrawnList(const std::vector<std::string>& rows, int width, int height)
    {
        GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
        for (const std::string& row : rows) {
            GtkTreeIter iter;
            gtk_list_store_append(store, &iter);
            gtk_list_store_set(store, &iter, 0, row.c_str(), -1);
        }
        window_ = gtk_offscreen_window_new();
        list_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);
        addShownNameColumn(GTK_TREE_VIEW(list_), "Users", 0);
        gtk_container_add(GTK_CONTAINER(window_), list_);
        gtk_widget_set_size_request(window_, width, height);
        gtk_widget_show_all(window_);
        laidOut_ = runMainLoopUntil([&] { return gtk_widget_get_allocated_width(list_) == width; },
                                    zktest::kWaitLimitMs);
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, zktest::kWaitLimitMs);
        picture_.emplace(window_);
    }
    ~DrawnList() { gtk_widget_destroy(window_); }
    DrawnList(const DrawnList&) = delete;
    DrawnList& operator=(const DrawnList&) = delete;

    bool laidOut() const { return laidOut_; }
    GtkWidget* list() const { return list_; }
    const zktest::WidgetPicture& picture() const { return *picture_; }
    // The row's top in the picture, and its height.
    int rowTop(int row, int* height) const
    {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        GdkRectangle area;
        gtk_tree_view_get_background_area(GTK_TREE_VIEW(list_), path, gtk_tree_view_get_column(GTK_TREE_VIEW(list_), 0),
                                          &area);
        gtk_tree_path_free(path);
        int x = 0;
        int y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(list_), area.x, area.y, &x, &y);
        *height = area.height;
        return y;
    }

private:
    GtkWidget* window_ = nullptr;
    GtkWidget* list_ = nullptr;
    std::optional<zktest::WidgetPicture> picture_;
    bool laidOut_ = false;
};

// A list row shortens a long name in its middle and keeps its number whole,
// in its badge: in a list as narrow as the main window's, each of two long
// look-alikes shows its whole number.
TEST_F(GtkGuiTest, ARowKeepsItsWholeNumberHoweverLongTheName)
{
    constexpr int kListWidth = 150;
    constexpr int kHeight = 120;
    constexpr int kBadgeTolerance = 24;
    const std::string numbers[] = {"(#101)", "(#102)"};
    const DrawnList drawn({"alexandra_smith_of_the_northern_hills " + zk::badge(numbers[0]),
                           "\u0430lexandra_smith_of_the_northern_hills " + zk::badge(numbers[1])},
                          kListWidth, kHeight);
    ASSERT_TRUE(drawn.laidOut());
    const int badge[] = {static_cast<int>(zk::kBadgeBackground.blue * 255 + 0.5),
                         static_cast<int>(zk::kBadgeBackground.green * 255 + 0.5),
                         static_cast<int>(zk::kBadgeBackground.red * 255 + 0.5)}; // BGRx
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(numbers[row]);
        int rowHeight = 0;
        const int top = drawn.rowTop(row, &rowHeight);
        // The badge's box: from its leftmost to its rightmost pixel.
        int first = kListWidth;
        int last = -1;
        for (int y = std::max(top, 0); y < std::min(top + rowHeight, kHeight); ++y)
            for (int x = 0; x < kListWidth; ++x) {
                const unsigned char* p = drawn.picture().pixel(x, y);
                bool inBox = true;
                for (int c = 0; c < 3; ++c)
                    inBox = inBox && std::abs(int(p[c]) - badge[c]) <= kBadgeTolerance;
                if (inBox) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        PangoLayout* layout = gtk_widget_create_pango_layout(drawn.list(), numbers[row].c_str());
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
        EXPECT_GE(last - first + 1, width) << "the number's box is cut";
        EXPECT_LT(last, kListWidth - 1) << "the box runs off the row";
    }
}

TEST_F(GtkGuiTest, ChatLinesKeepEachThreadsOrder)
{
    zkgui::install(gui_.get());
    GUI_AddChat("World", "Welcome, see www.example.org now", 0, 0, 0, true, false, true, CHAT_ICON_PLAIN, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i)
                GUI_AddChat("", ("t" + std::to_string(t) + " " + std::to_string(i)).c_str(), 0, 0, 0, false, false,
                            false, CHAT_ICON_OBJECT);
        });
    for (std::thread& thread : threads)
        thread.join();
    GUI_ShowError(42);
    GUI_AddChat("x", "\xff\xfe broken", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN);
    drain();
    zkgui::install(nullptr);

    const std::string text = chatText();
    const std::string link = std::string(kChatLinkOpen) + "www.example.org" + std::string(kChatLinkClose);
    EXPECT_EQ(text.rfind("World:\tWelcome, see " + link + " now\n", 0), 0u);
    for (int t = 0; t < 3; ++t) {
        size_t last = 0;
        for (int i = 0; i < 20; ++i) {
            const size_t at = text.find("t" + std::to_string(t) + " " + std::to_string(i) + "\n");
            ASSERT_NE(at, std::string::npos);
            EXPECT_GT(at, last);
            last = at;
        }
    }
    EXPECT_NE(text.find("Error:\t42\n"), std::string::npos);
    EXPECT_EQ(text.find("broken"), std::string::npos);
}

TEST(GtkGuiRules, TheStatusLineCountsWhatIsLeftAndSaysALostConnection)
{
    struct Row {
        int downloads;
        bool worldLost;
        bool universeLost;
        const char* status;
    };
    const Row rows[] = {
        {0, false, false, "Ready"},
        {-1, false, false, "Ready"},
        {1, false, false, "1 item left to load..."},
        {2, false, false, "2 items left to load..."},
        {11, false, false, "11 items left to load..."},
        {21, false, false, "21 items left to load..."},
        {1, true, false, "Connection to the world server lost"},
        {0, false, true, "Connection to the universe server lost"},
        {3, true, true, "Connection to the universe server lost"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GtkGui::statusFor(row.downloads, row.worldLost, row.universeLost), row.status) << row.downloads;
}

TEST_F(GtkGuiTest, StatusTeleportMenusAlertsAndAddresses)
{
    zkgui::install(gui_.get());
    GUI_SetNumDownloads(3);
    drain();
    EXPECT_EQ(gui_->statusText(), "3 items left to load...");
    GUI_SetNumDownloads(0);
    GUI_Fps(60);
    GUI_ActivateTeleportMenus(true, false);
    drain();
    EXPECT_EQ(gui_->statusText(), "Ready");
    EXPECT_EQ(gui_->fpsText(), "60 fps");
    EXPECT_TRUE(gui_->teleportBackEnabled());
    EXPECT_FALSE(gui_->teleportForwardEnabled());

    // A lost connection stays in the status line over the loading count,
    // until a world is entered again (the universe's for good).
    gui_->worldDisconnected(1);
    drain();
    EXPECT_EQ(gui_->alertCount(), 1);
    EXPECT_EQ(gui_->lastAlert().message, "Connection error");
    EXPECT_EQ(gui_->lastAlert().detail, "The connection to the world server was lost.");
    EXPECT_EQ(gui_->lastAlert().type, GTK_MESSAGE_WARNING);
    GUI_SetNumDownloads(2);
    drain();
    EXPECT_EQ(gui_->statusText(), "Connection to the world server lost");
    gui_->worldEntered();
    EXPECT_EQ(gui_->statusText(), "2 items left to load...");
    gui_->universeDisconnected(1);
    drain();
    EXPECT_EQ(gui_->lastAlert().detail, "The connection to the universe server was lost.");
    EXPECT_EQ(gui_->lastAlert().type, GTK_MESSAGE_ERROR);
    GUI_SetNumDownloads(0);
    drain();
    gui_->worldEntered();
    EXPECT_EQ(gui_->statusText(), "Connection to the universe server lost");

    GUI_OpenUrl("https://example.org/a");
    GUI_OpenUrl("file:///etc/passwd");
    GUI_OpenUrl("javascript:alert(1)");
    zkgui::install(nullptr);
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.org/a"}));

    gui_->setViewDimensions(640, 480);
    EXPECT_EQ(gui_->getViewDimensions(), (std::pair<int, int>{640, 480}));
}

// An address the desktop's launcher did not open is logged with the
// launcher's own reason, whatever it is, never a guess of the bridge's: an
// https address that finds no opener says so.
TEST_F(GtkGuiTest, AnAddressNotOpenedIsLoggedWithItsReason)
{
    const std::string opener = "/nonexistent/quelora-opener";
    const struct {
        const char* url;
        std::string line;
    } rows[] = {
        {"https://example.org/page", "Could not open https://example.org/page: " + opener + " was not found\n"},
        {"file:///etc/passwd", "Not opened: \"file:///etc/passwd\" is not an http or https address\n"},
    };
    const zk::log::ScopedThreshold warnings(zk::log::Level::Warning);
    GtkGui gui(std::make_unique<zkobjects::DesktopUrlLauncher>(opener));
    for (const auto& row : rows) {
        testing::internal::CaptureStderr();
        gui.openUrl(row.url);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    }
}

// An alert's line in the log says it once, on one line: the dialog's
// heading only where its text does not already open with it.
TEST_F(GtkGuiTest, AnAlertIsOneLineOfTheLog)
{
    const struct {
        const char* message;
        const char* detail;
        const char* line;
    } rows[] = {
        {"Error", "Error connecting to the Quelora server.\n127.0.0.1, port 1: Connection refused (error 9).",
         "Error connecting to the Quelora server. 127.0.0.1, port 1: Connection refused (error 9).\n"},
        {"Error", "TLS handshake failed.\nh, port 2: Certificate check failed.",
         "Error: TLS handshake failed. h, port 2: Certificate check failed.\n"},
        {"Connection error", "The connection to the world server was lost.",
         "Connection error: The connection to the world server was lost.\n"},
        {"Error", "", "Error\n"},
        {"Warning", "a\n\nb\n", "Warning: a b\n"},
    };
    const zk::log::ScopedThreshold warnings(zk::log::Level::Warning);
    for (const auto& row : rows) {
        testing::internal::CaptureStderr();
        gui_->showAlert(row.message, row.detail, GTK_MESSAGE_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
        EXPECT_EQ(gui_->lastAlert().detail, row.detail); // the dialog keeps its lines
    }
}

TEST_F(GtkGuiTest, ChatKeepsTheNewestLinesOnly)
{
    const int total = GtkGui::kMaxChatLines + 10;
    for (int i = 0; i < total; ++i)
        gui_->addChat("", ("line " + std::to_string(i) + " http://x.org/" + std::to_string(i)).c_str(), 0, 0, 0, false,
                      false, false, CHAT_ICON_PLAIN, true);
    drain();
    EXPECT_EQ(gtk_text_buffer_get_line_count(gui_->chatBuffer()), GtkGui::kMaxChatLines + 1);
    EXPECT_EQ(chatText().rfind("line 10 ", 0), 0u);
    // One style tag, one link tag per kept line, and the two tags of a
    // line's parts (its sender's band and the badges).
    EXPECT_EQ(gtk_text_tag_table_get_size(gtk_text_buffer_get_tag_table(gui_->chatBuffer())),
              GtkGui::kMaxChatLines + 3);
}

// The world decides whether a line's addresses may be links (its link
// limit); a line it held back shows as plain text, its sender's name too.
TEST_F(GtkGuiTest, OnlyLinesTheWorldLetsThroughShowLinks)
{
    gui_->addChat("www.a.example", "see http://b.example/", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN);
    gui_->addChat("", "see http://c.example/", 0, 0, 0, false, false, false, CHAT_ICON_PLAIN, true);
    drain();
    std::vector<std::string> links;
    gtk_text_tag_table_foreach(
        gtk_text_buffer_get_tag_table(gui_->chatBuffer()),
        +[](GtkTextTag* tag, gpointer data) {
            if (const char* url = static_cast<const char*>(g_object_get_data(G_OBJECT(tag), "url")))
                static_cast<std::vector<std::string>*>(data)->push_back(url);
        },
        &links);
    EXPECT_EQ(links, std::vector<std::string>{"http://c.example/"});
    const std::string link = std::string(kChatLinkOpen) + "http://c.example/" + std::string(kChatLinkClose);
    EXPECT_EQ(chatText(), "www.a.example:\tsee http://b.example/\nsee " + link + "\n");
}

// A world's lines may each come in a colour of their own: the style tags
// of dropped lines go with them (the table holds no more tags than lines),
// and the kept lines keep their colours.
TEST_F(GtkGuiTest, ChatInEverNewColoursKeepsNoMoreStylesThanLines)
{
    constexpr int kColourSteps = 256;
    const int total = GtkGui::kMaxChatLines * 2;
    auto colour = [](int line) {
        return std::array<int, 3>{line % kColourSteps, line / kColourSteps % kColourSteps, 7};
    };
    for (int i = 0; i < total; ++i) {
        const auto [red, green, blue] = colour(i);
        gui_->addChat("", ("line " + std::to_string(i)).c_str(), red, green, blue, i % 2 == 0, false, false,
                      CHAT_ICON_PLAIN);
    }
    drain();
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(gui_->chatBuffer());
    // The two tags of a line's parts besides.
    EXPECT_LE(gtk_text_tag_table_get_size(table), GtkGui::kMaxChatLines + 3);
    // The newest line still shows in its own colour.
    GtkTextIter last;
    gtk_text_buffer_get_end_iter(gui_->chatBuffer(), &last);
    gtk_text_iter_backward_line(&last);
    GSList* tags = gtk_text_iter_get_tags(&last);
    ASSERT_EQ(g_slist_length(tags), 1u);
    GdkRGBA* shown = nullptr;
    g_object_get(tags->data, "foreground-rgba", &shown, nullptr);
    g_slist_free(tags);
    ASSERT_NE(shown, nullptr);
    const auto [red, green, blue] = colour(total - 1);
    const GdkRGBA expected{red / 255.0, green / 255.0, blue / 255.0, 1.0};
    GdkRGBA inverted{1.0 - expected.red, 1.0 - expected.green, 1.0 - expected.blue, 1.0};
    EXPECT_TRUE(gdk_rgba_equal(shown, &expected) || gdk_rgba_equal(shown, &inverted)); // either theme
    gdk_rgba_free(shown);
}

// A line's colour and effects are its text's: a console line in bold red
// shows its sender, its badges and whose it is in the chat's own, as every
// sender shows; the client's own line likewise. The copy reads as it shows.
TEST_F(GtkGuiTest, ALinesStyleIsItsTextsAndNotItsSenders)
{
    const struct {
        const char* what;
        std::string sender;
        std::string copied;
    } rows[] = {
        {"a console line", zk::consoleSender("guest", "Village", "visitor. " + zk::badge("(#7)")),
         "guest (console) from visitor. (#7):\thi"},
        {"a console line without a name", zk::consoleSender("", "Village", std::nullopt), "Village (console):\thi"},
        {"the client's own", zk::clientSender(zk::ClientSender::Warning), "Warning:\thi"},
    };
    for (const auto& row : rows)
        gui_->addChat(row.sender.c_str(), "hi", 255, 0, 0, true, true, true, CHAT_ICON_PLAIN);
    drain();
    // Whether the character at `offset` is drawn in a line's style (the
    // style's tag is the one that sets the weight).
    const auto styled = [&](int offset) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_offset(gui_->chatBuffer(), &at, offset);
        GSList* tags = gtk_text_iter_get_tags(&at);
        bool found = false;
        for (GSList* item = tags; item; item = item->next) {
            gboolean weightSet = FALSE;
            g_object_get(item->data, "weight-set", &weightSet, nullptr);
            found = found || weightSet;
        }
        g_slist_free(tags);
        return found;
    };
    const std::string text = chatText();
    std::size_t lineStart = 0;
    for (int line = 0; line < static_cast<int>(std::size(rows)); ++line) {
        SCOPED_TRACE(rows[line].what);
        const std::size_t lineEnd = text.find('\n', lineStart);
        ASSERT_NE(lineEnd, std::string::npos);
        EXPECT_EQ(text.substr(lineStart, lineEnd - lineStart), rows[line].copied);
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(gui_->chatBuffer(), &at, line);
        const int first = gtk_text_iter_get_offset(&at);
        const int tab = static_cast<int>(
            g_utf8_strlen(rows[line].copied.c_str(), static_cast<gssize>(rows[line].copied.find('\t'))));
        // The line's start mark, the sender's characters and the tab.
        for (int i = 1; i <= tab + 1; ++i)
            EXPECT_FALSE(styled(first + i)) << "character " << i;
        EXPECT_TRUE(styled(first + tab + 2)) << "the text";
        lineStart = lineEnd + 1;
    }
}

// One link of a chat line as the buffer holds it.
struct ShownLink {
    int begin = 0; // character offsets into the buffer
    int end = 0;
    std::string url; // what a click opens
};

std::string bufferSlice(GtkTextBuffer* buffer, int begin, int end)
{
    GtkTextIter from;
    GtkTextIter to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, begin);
    gtk_text_buffer_get_iter_at_offset(buffer, &to, end);
    gchar* text = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::vector<ShownLink> linksOfLine(GtkTextBuffer* buffer, int line)
{
    std::vector<ShownLink> links;
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(buffer, &at, line);
    while (gtk_text_iter_get_line(&at) == line && !gtk_text_iter_is_end(&at)) {
        GSList* tags = gtk_text_iter_get_toggled_tags(&at, TRUE);
        for (GSList* item = tags; item; item = item->next) {
            const auto* url = static_cast<const char*>(g_object_get_data(G_OBJECT(item->data), "url"));
            if (!url)
                continue;
            GtkTextIter end = at;
            gtk_text_iter_forward_to_tag_toggle(&end, GTK_TEXT_TAG(item->data));
            links.push_back({gtk_text_iter_get_offset(&at), gtk_text_iter_get_offset(&end), url});
        }
        g_slist_free(tags);
        if (!gtk_text_iter_forward_to_tag_toggle(&at, nullptr))
            break;
    }
    return links;
}

// Text from worlds and other users cannot reorder a link: each one in the
// chat holds its stored address, is drawn left to right in that order in a
// paragraph of either direction, and no bidirectional formatting is left in
// the line but the controls that hold the links.
TEST_F(GtkGuiTest, LinksAreDrawnInTheirStoredOrderWhateverSurroundsThem)
{
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD"; // Hebrew letters
    const std::string olam = "\u05E2\u05D5\u05DC\u05DD";
    const std::string alef = "\u05D0\u05D1";
    const struct {
        const char* what;
        std::string name;
        std::string text;
        std::string plain; // the line without the controls around its links
        std::vector<std::string> links;
    } rows[] = {
        {"right-to-left override before a link",
         "Mallory",
         "\u202Ehttp://evil.example/nigol/elpmaxe.knab//:sptth",
         "Mallory:\thttp://evil.example/nigol/elpmaxe.knab//:sptth",
         {"http://evil.example/nigol/elpmaxe.knab//:sptth"}},
        {"right-to-left embedding",
         "Mallory",
         "see \u202Bhttp://evil.example/a/ " + alef + " https://ok.example/\u202C",
         "Mallory:\tsee http://evil.example/a/ " + alef + " https://ok.example/",
         {"http://evil.example/a/", "https://ok.example/"}},
        {"right-to-left isolate",
         "Mallory",
         "\u2067" + alef + " http://evil.example/b/\u2069 " + olam,
         "Mallory:\t" + alef + " http://evil.example/b/ " + olam,
         {"http://evil.example/b/"}},
        {"right-to-left mark with Hebrew, Hebrew in the path",
         "Mallory",
         "\u200F" + shalom + " http://evil.example/" + alef + "/ " + olam + "\u200F",
         "Mallory:\t" + shalom + " http://evil.example/" + alef + "/ " + olam,
         {"http://evil.example/" + alef + "/"}},
        {"Hebrew sender, Hebrew line",
         shalom,
         "\u200F" + olam + " https://evil.example/1/ " + alef,
         shalom + ":\t" + olam + " https://evil.example/1/ " + alef,
         {"https://evil.example/1/"}},
        {"Arabic letter mark before a link",
         "Mallory",
         "\u061Chttp://evil.example/d/ \u0627\u0644",
         "Mallory:\thttp://evil.example/d/ \u0627\u0644",
         {"http://evil.example/d/"}},
        {"right-to-left override in the sender's name (a name shows it as a mark)",
         "\u202EyrollaM",
         "http://evil.example/e/ " + alef,
         "<U+202E>yrollaM:\thttp://evil.example/e/ " + alef,
         {"http://evil.example/e/"}},
        {"every mark and control, no link",
         "\u2066\u202A\u202D\u200E",
         "\u2068\u202C\u2069" + shalom + "\u061C",
         "<U+2066><U+202A><U+202D><U+200E>:\t" + shalom,
         {}},
    };
    // Each name shown once as it enters, as every caller does.
    for (const auto& row : rows)
        gui_->addChat(zk::shownName(row.name).c_str(), row.text.c_str(), 0, 0, 0, false, false, true, CHAT_ICON_PLAIN,
                      true);
    drain();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = gtk_text_view_new_with_buffer(gui_->chatBuffer());
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR); // as in the main window
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 400);
    gtk_widget_show_all(window);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(view) != FALSE; }, zktest::kWaitLimitMs));

    GtkTextBuffer* buffer = gui_->chatBuffer();
    ASSERT_EQ(gtk_text_buffer_get_line_count(buffer), static_cast<int>(std::size(rows)) + 1);
    for (const GtkTextDirection direction : {GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_RTL}) {
        gtk_widget_set_direction(view, direction);
        drain();
        for (int line = 0; line < static_cast<int>(std::size(rows)); ++line) {
            const auto& row = rows[line];
            SCOPED_TRACE(std::string(row.what) + (direction == GTK_TEXT_DIR_RTL ? ", right to left" : ""));
            GtkTextIter at;
            gtk_text_buffer_get_iter_at_line(buffer, &at, line);
            const int lineStart = gtk_text_iter_get_offset(&at);
            gtk_text_iter_forward_to_line_end(&at);
            const int lineEnd = gtk_text_iter_get_offset(&at);

            std::string plain;
            std::vector<std::string> urls;
            int copied = lineStart;
            const int openLength = static_cast<int>(g_utf8_strlen(kChatLinkOpen.data(), kChatLinkOpen.size()));
            const int closeLength = static_cast<int>(g_utf8_strlen(kChatLinkClose.data(), kChatLinkClose.size()));
            for (const ShownLink& link : linksOfLine(buffer, line)) {
                urls.push_back(link.url);
                // The link shows what it opens, held in the controls that
                // keep it in order.
                EXPECT_EQ(bufferSlice(buffer, link.begin, link.end), link.url);
                EXPECT_EQ(bufferSlice(buffer, link.begin - openLength, link.begin), kChatLinkOpen);
                EXPECT_EQ(bufferSlice(buffer, link.end, link.end + closeLength), kChatLinkClose);
                plain += bufferSlice(buffer, copied, link.begin - openLength) +
                         bufferSlice(buffer, link.begin, link.end);
                copied = link.end + closeLength;

                // Drawn left to right in its stored order: each character
                // after the one before it, on the same display line or a
                // later one.
                int lastX = -1;
                int lastY = -1;
                for (int offset = link.begin; offset < link.end; ++offset) {
                    GtkTextIter character;
                    gtk_text_buffer_get_iter_at_offset(buffer, &character, offset);
                    GdkRectangle where;
                    gtk_text_view_get_iter_location(GTK_TEXT_VIEW(view), &character, &where);
                    EXPECT_TRUE(where.y > lastY || (where.y == lastY && where.x > lastX && where.width > 0))
                        << "character " << offset - link.begin << " of " << link.url << " at " << where.x << ","
                        << where.y << " after " << lastX << "," << lastY;
                    lastX = where.x;
                    lastY = where.y;
                }
            }
            plain += bufferSlice(buffer, copied, lineEnd);
            // Every line starts with the one mark the chat adds: every line
            // reads from left to right, its sender at the left margin.
            ASSERT_TRUE(plain.starts_with(kChatLineStart)) << zk::escapeString(plain);
            plain.erase(0, kChatLineStart.size());
            EXPECT_EQ(urls, row.links);
            EXPECT_EQ(plain, row.plain) << zk::escapeString(plain);
            EXPECT_EQ(zk::withoutBidiFormatting(plain), plain) << "no other bidirectional formatting";
        }
    }
    gtk_widget_destroy(window);
}

// One chat line's parts, as the view tags them: the sender's column (name,
// colon, tab), the badges (the client's own, never a stranger's), the text.
// In a list, as in the chat, a number a stranger spells draws far from the
// client's own badge.
TEST_F(GtkGuiTest, ARowThatSpellsANumberDrawsFarFromARealOne)
{
    constexpr int kListWidth = 300;
    constexpr int kHeight = 160;
    constexpr long kApart = 200;
    const std::pair<std::string, std::string> pairs[] = {
        {"alice " + zk::badge("(#101)"), zk::shownName("alice (\u0307#101)")},
        {"alice " + zk::badge("(session 12)"), zk::shownName("alice (sessi\u0307on 12)")},
    };
    std::vector<std::string> rows;
    for (const auto& [real, forged] : pairs) {
        rows.push_back(real);
        rows.push_back(forged);
    }
    const DrawnList drawn(rows, kListWidth, kHeight);
    ASSERT_TRUE(drawn.laidOut());
    for (int pair = 0; pair < static_cast<int>(std::size(pairs)); ++pair) {
        int height = 0;
        const int a = drawn.rowTop(2 * pair, &height);
        const int b = drawn.rowTop(2 * pair + 1, &height);
        ASSERT_LE(b + height, kHeight);
        EXPECT_GT(drawn.picture().differing(a, b, height), kApart) << zk::escapeString(pairs[pair].second);
    }
}

TEST(ChatLine, ALinesPartsAreTheClientsOwnWhereItSaysSo)
{
    const auto spans = [](const ChatLine& line) {
        std::string out;
        const auto slice = [&](const ChatSpan& span) { return line.text.substr(span.begin, span.end - span.begin); };
        out += "[" + slice(line.sender) + "]";
        for (const ChatSpan& badge : line.badges)
            out += "{" + slice(badge) + "}";
        return out;
    };
    const std::string start(kChatLineStart);
    const struct {
        const char* what;
        std::string sender;
        std::string text;
        ChatSender how;
        bool object;
        std::string line;
        std::string parts;
    } rows[] = {
        {"a numbered name", "alice " + zk::badge("(#12)"), "hi", ChatSender::Said, false, "alice (#12):\thi",
         "[alice (#12):\t]{(#12)}"},
        {"a name with a mark", zk::shownName("al\u200Bice"), "hi", ChatSender::Said, false, "al<U+200B>ice:\thi",
         "[al<U+200B>ice:\t]{<U+200B>}"},
        {"an action", "bob", "waves", ChatSender::Action, false, "bob\twaves", "[bob\t]"},
        {"an object", "Guide", "hi", ChatSender::Action, true, "Guide (object):\thi", "[Guide (object):\t]{(object)}"},
        // Only the client's own lines show a badge alone as their sender.
        {"an object without a name", "", "hi", ChatSender::Said, true, "unnamed (object):\thi",
         "[unnamed (object):\t]{(object)}"},
        {"a text alone", "", "hi", ChatSender::Action, false, "hi", "[]"},
        {"a text spelling a badge", "bob", "x " + zk::badge("(#1)"), ChatSender::Said, false,
         "bob:\tx \uFFFD(#1)\uFFFD", "[bob:\t]"},
        {"a name passed as sent", "mal\nlory", "hi", ChatSender::Said, false, "mal lory:\thi", "[mal lory:\t]"},
        // The client's own senders and a world's console lines: badges a
        // person's line never has.
        {"the client's own", zk::clientSender(zk::ClientSender::Error), "no room", ChatSender::Said, false,
         "Error:\tno room", "[Error:\t]{Error}"},
        {"a console line", zk::consoleSender("guest", "Village", std::nullopt), "hi", ChatSender::Said, false,
         "guest (console):\thi", "[guest (console):\t]{(console)}"},
        {"a console line from someone present", zk::consoleSender("guest", "Village", "visitor. " + zk::badge("(#7)")),
         "hi", ChatSender::Said, false, "guest (console) from visitor. (#7):\thi",
         "[guest (console) from visitor. (#7):\t]{(console)}{from}{(#7)}"},
        // A console line without a name shows its world's before its tag.
        {"a console line without a name", zk::consoleSender("", "Village", std::nullopt), "hi", ChatSender::Said, false,
         "Village (console):\thi", "[Village (console):\t]{(console)}"},
        {"a console line without a name from someone present", zk::consoleSender("", "Village", "visitor."), "hi",
         ChatSender::Said, false, "Village (console) from visitor.:\thi",
         "[Village (console) from visitor.:\t]{(console)}{from}"},
        {"a console line named as the client", zk::consoleSender("World", "Village", "visitor."), "hi",
         ChatSender::Said, false, "World (console) from visitor.:\thi",
         "[World (console) from visitor.:\t]{(console)}{from}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChatLine line = chatLine(row.sender, row.text, row.how, row.object, false);
        EXPECT_EQ(line.text, start + row.line + "\n");
        EXPECT_EQ(spans(line), row.parts);
    }
    const ChatLine notice = noticeLine("alice " + zk::badge("(#12)") + " invites you.");
    EXPECT_EQ(notice.text, start + "alice (#12) invites you.\n");
    ASSERT_EQ(notice.badges.size(), 1u);
    EXPECT_EQ(notice.text.substr(notice.badges[0].begin, notice.badges[0].end - notice.badges[0].begin), "(#12)");
}

TEST(ChatLinks, AddressesInALine)
{
    struct Row {
        std::string sender; // the name and its separator, as the chat puts them before the text
        std::string text;
        std::vector<std::string> urls;
    };
    const Row rows[] = {
        {"", "see http://a.b/c and https://d.e\n", {"http://a.b/c", "https://d.e"}},
        {"", "www.x.org\tnext\n", {"http://www.x.org"}},
        {"", "http:// alone\n", {}},
        {"", "no links here\n", {}},
        {"", "https://z.org/q?x=1\n", {"https://z.org/q?x=1"}},
        // An address that shows in another order than it reads is no link;
        // the others in the line still are.
        {"", "http://bank.example/\u202Emoc.live http://ok.org\n", {"http://ok.org"}},
        {"", "www.a\u2066b.org\n", {}},
        // Invisible marks, spaces that are no blanks and separators make no
        // link either: the address would show as another one.
        {"", "http://10.0.0.1\u200F/ http://ok.org\n", {"http://ok.org"}},
        {"", "http://exa\u00ADmple.com\n", {}},
        {"", "https://a.example\u00A0.b.example\n", {}},
        {"", "www.a\u2028b.org\n", {}},
        {"", "http://a.example/\u0085\n", {}},
        // A host in another script opens in its ASCII form.
        {"", "http://b\u00FCcher.example/x\n", {"http://xn--bcher-kva.example/x"}},
        // A host that opens another one (127.0.0.1, bank.example.evil.example)
        // is no link; a test server's dotted address with its port is.
        {"", "http://127.1/ http://0x7f.1/ http://127.0.0.1:8080/x\n", {"http://127.0.0.1:8080/x"}},
        {"", "https://bank.example%2eevil.example/login www.a%2eb.org\n", {}},
        // A sender's name is never a link, nor does a link run from it over
        // the separator into the text.
        {"http://evil.example/:\t", "hi\n", {}},
        {"mallory www.a.example:\t", "see www.b.example\n", {"http://www.b.example"}},
        {"https://a.example/x", ":\tb.example/y\n", {}},
        {"www.a.example\t", "waves\n", {}}, // an action line
        {"https://a.example/\t", "https://b.example/\n", {"https://b.example/"}},
        {"(object):\t", "http://c.example/\n", {"http://c.example/"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> urls;
        for (const ChatLink& link : findChatLinks(row.sender + row.text, row.sender.size())) {
            urls.push_back(link.url);
            EXPECT_GE(link.begin, row.sender.size()) << row.sender << row.text;
        }
        EXPECT_EQ(urls, row.urls) << row.sender << row.text;
    }
}

TEST(ChatLinks, ALinkShowsAsItOpens)
{
    const struct {
        std::string line;
        std::string shown;
    } rows[] = {
        {"see b\u00FCcher http://b\u00FCcher.example/k\u00E4se now",
         "see b\u00FCcher \u2066\u202Dhttp://xn--bcher-kva.example/k\u00E4se\u202C\u2069 now"},
        {"www.\u0430pple.com and www.x.org",
         "\u2066\u202Dwww.xn--pple-43d.com\u202C\u2069 and \u2066\u202Dwww.x.org\u202C\u2069"},
        {"no links", "no links"},
    };
    for (const auto& row : rows) {
        std::vector<ChatLink> links = findChatLinks(row.line, 0);
        const std::string shown = shownChatLine(row.line, links);
        EXPECT_EQ(shown, row.shown);
        for (const ChatLink& link : links)
            EXPECT_EQ(shown.substr(link.begin, link.end - link.begin), link.shown) << row.line;
    }
}

// A result code in words, or what the SDK said in their place; a code
// without words still shows its number.
TEST(ResultText, ReasonsNameTheirCode)
{
    struct Row {
        int result;
        const char* detail;
        const char* reason;
    };
    const Row rows[] = {
        {20, "", "the server refused the request (error 20)"},
        {16, "", "no answer came in time (error 16)"},
        {9, "Connection refused", "Connection refused (error 9)"},
        {99, "", "an unknown failure (error 99)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(resultReason(row.result, row.detail), row.reason) << row.result;
}

TEST(Invitations, TextsByResult)
{
    EXPECT_EQ(GtkGui::invitationText(0, "Bo"), "Bo accepted your invitation.");
    EXPECT_EQ(GtkGui::invitationText(16, "Bo"), "Bo did not answer your invitation.");
    EXPECT_EQ(GtkGui::invitationText(28, "Bo"), "Bo declined your invitation.");
    EXPECT_EQ(GtkGui::invitationText(3, "Bo"), "Invitation failed (error 3).");
}

} // namespace
