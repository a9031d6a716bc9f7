// The GTK GUI bridge under the test display: lists, chat lines from several
// threads, status texts, lost-connection alerts and address opening.
#include <gtest/gtest.h>

#include <array>

#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/SessionLists.h"
#include "tests/frontend/gtk/UserEdits.h"
#include "tests/support/Requirement.h"

using namespace zkfrontend;

namespace {

class RecordingLauncher final : public zkobjects::IUrlLauncher {
public:
    explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
    bool open(const std::string& url) override
    {
        if (!zkobjects::isBrowserAddress(url))
            return false;
        opened_.push_back(url);
        return true;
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
    void drain()
    {
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000);
    }
    std::string chatText() const { return zktest::bufferText(gui_->chatBuffer()); }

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
    EXPECT_EQ(changes, 10);

    GUI_ClearAvatars(); // silent again: nothing changes
    gui_->clearAvatars();
    drain();
    EXPECT_TRUE(gui_->lists().users().empty());
}

TEST_F(GtkGuiTest, ChatLinesKeepEachThreadsOrder)
{
    zkgui::install(gui_.get());
    GUI_AddChat("World", "Welcome, see www.example.org now", 0, 0, 0, true, false, true, CHAT_ICON_PLAIN);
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
    EXPECT_EQ(text.rfind("World:\tWelcome, see www.example.org now\n", 0), 0u);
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

    gui_->worldDisconnected(1);
    drain();
    EXPECT_EQ(gui_->alertCount(), 1);
    EXPECT_EQ(gui_->lastAlert().message, "Connection error");
    EXPECT_EQ(gui_->lastAlert().detail, "The connection to the world server was lost.");
    EXPECT_EQ(gui_->lastAlert().type, GTK_MESSAGE_WARNING);
    gui_->universeDisconnected(1);
    drain();
    EXPECT_EQ(gui_->lastAlert().detail, "The connection to the universe server was lost.");
    EXPECT_EQ(gui_->lastAlert().type, GTK_MESSAGE_ERROR);

    GUI_OpenUrl("https://example.org/a");
    GUI_OpenUrl("file:///etc/passwd");
    GUI_OpenUrl("javascript:alert(1)");
    zkgui::install(nullptr);
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.org/a"}));

    gui_->setViewDimensions(640, 480);
    EXPECT_EQ(gui_->getViewDimensions(), (std::pair<int, int>{640, 480}));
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
    // One style tag, and one link tag per kept line.
    EXPECT_EQ(gtk_text_tag_table_get_size(gtk_text_buffer_get_tag_table(gui_->chatBuffer())),
              GtkGui::kMaxChatLines + 1);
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
    EXPECT_EQ(chatText(), "www.a.example:\tsee http://b.example/\nsee http://c.example/\n");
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
    EXPECT_LE(gtk_text_tag_table_get_size(table), GtkGui::kMaxChatLines + 1);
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

TEST(ChatLinks, AddressesInALine)
{
    struct Row {
        std::string line;
        std::vector<std::string> urls;
    };
    const Row rows[] = {
        {"see http://a.b/c and https://d.e\n", {"http://a.b/c", "https://d.e"}},
        {"www.x.org\tnext\n", {"http://www.x.org"}},
        {"http:// alone\n", {}},
        {"no links here\n", {}},
        {"https://z.org/q?x=1\n", {"https://z.org/q?x=1"}},
        // An address that shows in another order than it reads is no link;
        // the others in the line still are.
        {"http://bank.example/\u202Emoc.live http://ok.org\n", {"http://ok.org"}},
        {"www.a\u2066b.org\n", {}},
        // Invisible marks, spaces that are no blanks and separators make no
        // link either: the address would show as another one.
        {"http://10.0.0.1\u200F/ http://ok.org\n", {"http://ok.org"}},
        {"http://exa\u00ADmple.com\n", {}},
        {"https://a.example\u00A0.b.example\n", {}},
        {"www.a\u2028b.org\n", {}},
        {"http://a.example/\u0085\n", {}},
        // A host in another script opens in its ASCII form.
        {"http://b\u00FCcher.example/x\n", {"http://xn--bcher-kva.example/x"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> urls;
        for (const ChatLink& link : findChatLinks(row.line))
            urls.push_back(link.url);
        EXPECT_EQ(urls, row.urls) << row.line;
    }
}

TEST(ChatLinks, ALinkShowsAsItOpens)
{
    const struct {
        std::string line;
        std::string shown;
    } rows[] = {
        {"see b\u00FCcher http://b\u00FCcher.example/k\u00E4se now",
         "see b\u00FCcher http://xn--bcher-kva.example/k\u00E4se now"},
        {"www.\u0430pple.com and www.x.org", "www.xn--pple-43d.com and www.x.org"},
        {"no links", "no links"},
    };
    for (const auto& row : rows) {
        std::vector<ChatLink> links = findChatLinks(row.line);
        const std::string shown = shownChatLine(row.line, links);
        EXPECT_EQ(shown, row.shown);
        for (const ChatLink& link : links)
            EXPECT_EQ(shown.substr(link.begin, link.end - link.begin), link.shown) << row.line;
    }
}

TEST(Invitations, TextsByResult)
{
    EXPECT_EQ(GtkGui::invitationText(0, "Bo"), "Bo accepted your invitation.");
    EXPECT_EQ(GtkGui::invitationText(16, "Bo"), "Bo did not answer your invitation.");
    EXPECT_EQ(GtkGui::invitationText(28, "Bo"), "Bo declined your invitation.");
    EXPECT_EQ(GtkGui::invitationText(3, "Bo"), "Invitation failed (error 3).");
}

} // namespace
