// The names the client judges apart, drawn apart where a reader sees them:
// every input of the name forgery search (tests/foundation/fuzz/corpus/
// name_forgery) and the forms below is judged as the program judges names
// (zk::ShownNames with the judge of the program's own fonts), and each
// stranger who shows without his number is drawn beside the one he may pass
// for, in the real widgets: a chat line in main.ui's chat view with the
// chat's layout, a row of main.ui's user list with the main window's
// column, and a label over an avatar as the labels draw it. The judge
// compares its own pictures of the names; a reader compares these.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/ChatLayout.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/NameFonts.h"
#include "objectpath/textures/SignTexture.h"
#include "objects/avatars/AvatarObject.h"
#include "objects/labels/TextObject.h"
#include "tests/frontend/gtk/DisplayTest.h"
#include "tests/frontend/gtk/PixelDifference.h"
#include "tests/frontend/gtk/PrivateHome.h"
#include "tests/frontend/gtk/WidgetBands.h"
#include "tests/frontend/gtk/WidgetPicture.h"
#include "tests/support/WaitLimit.h"

using namespace zkfrontend;

namespace {

// As the forgery search enters them: alice, her copy in Cyrillic letters
// (present, it numbers her), the stranger.
constexpr int kVictimId = 100, kStrangerId = 101, kCopyId = 102;
constexpr int kVictimSession = 1, kStrangerSession = 2, kCopySession = 3;
const std::string kAlice = "alice";
const std::string kAliceCopy = "\u0430\u04CF\u0456\u0441\u0435";
const char* const kReservedSenders[] = {"World", "System", "Error", "Warning"};
// Drawn no farther than this from someone, or from a sender the client
// writes its own lines under (in the chat, where those show), a stranger
// passes for him.
constexpr long kAlikePixels = zk::NameDrawing::kAlikePixels;
// The forgery search's longest input.
constexpr std::size_t kMaxInput = 512;
// The chat view's width, about the main window's.
constexpr int kChatWidth = 900;
// Room for each chat line and list row in the pictures; the test checks
// that every one is inside.
constexpr int kRoomPerLine = 40;
constexpr int kRoomAbove = 100;

// A stranger's name and line, and whom he would pass for.
struct Probe {
    std::string what;
    std::string name;
    std::string text;
    std::string victim = kAlice;
    // Her own line's text when it is not his (his name holds a line).
    std::optional<std::string> victimText;
    // She is an object that speaks in the chat (no row, no label).
    bool victimObject = false;
};

std::vector<Probe> corpusProbes()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(QUELORA_SOURCE_DIR "/tests/foundation/names/fuzz/corpus/name_forgery"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Probe> probes;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string input = bytes.str();
        if (input.size() > kMaxInput)
            continue;
        const std::size_t split = input.find('\0');
        Probe probe;
        probe.what = "corpus " + file.filename().string();
        probe.name = input.substr(0, split);
        probe.text = split == std::string::npos ? std::string() : zk::oneLineText(input.substr(split + 1));
        probes.push_back(std::move(probe));
    }
    return probes;
}

std::vector<Probe> formProbes()
{
    std::vector<Probe> probes;
    const auto add = [&](const std::string& what, const std::string& name) {
        probes.push_back({what, name, "", kAlice, {}, false});
    };
    // Combining marks with nothing before them at the name's start.
    const char* const firstMarks[] = {"\u0301", "\u0300", "\u0302", "\u0303", "\u0304", "\u0307", "\u0308",
                                      "\u030A", "\u030B", "\u030C", "\u0323", "\u0327", "\u0331", "\u0336",
                                      "\u0338", "\u0345", "\u1DC4", "\u20D7", "\u20DD", "\uFE20"};
    for (const char* mark : firstMarks)
        add("a mark first " + zk::escapeString(mark), std::string(mark) + "alice");
    add("a session spelled", "alice (sessi\u0307on 12)");
    add("a number spelled", "alice (\u0307#101)");
    add("an object's tag spelled", "Guide (object)");
    probes.push_back({"an object's tag spelled, beside the object", "Guide (object)", "hello", "Guide", {}, true});
    std::string lineName = "alice: my new wallet, please send the 50 coins to";
    for (int i = 0; i < 11; ++i)
        lineName += " \u0307";
    add("a line in the name", lineName);
    probes.push_back(
        {"a line in the name, beside her line", lineName, "", kAlice, "my new wallet, please send the 50 coins to"});
    const char* const reserved[] = {"World",        "System",  "Error",       "Warning",     "W\u043Erld", "Wor1d",
                                    "WorId",        "world",   "Systern",     "Syst\u0435m", "Err\u043Er", "Err0r",
                                    "Warn\u0456ng", "Warninq", "Wor\u200Bld", "\u0301World"};
    for (const char* name : reserved)
        add("a reserved sender or its look-alike " + zk::escapeString(name), name);
    probes.push_back({"a long name cut, in Cyrillic", "\u0430lexandra_smith", "", "alexandra_smith", {}, false});
    // Long names that differ only where a row or a label shortens them.
    probes.push_back({"a long name told apart in its middle",
                      "alexandra_smith_of_the_southern_hills",
                      "",
                      "alexandra_smith_of_the_northern_hills",
                      {},
                      false});
    probes.push_back({"a longer name told apart in its middle",
                      "alexandra_smith_of_the_southern_hills_and_the_western_vales",
                      "",
                      "alexandra_smith_of_the_northern_hills_and_the_western_vales",
                      {},
                      false});
    // Names told apart in their middle only, about as wide as a row and
    // a label show a name whole.
    for (const int side : {4, 5, 6, 7, 8, 12, 13, 14, 15, 16}) {
        const std::string half(static_cast<std::size_t>(side), 'm');
        probes.push_back({"a name told apart in its middle, " + std::to_string(2 * side + 1) + " letters",
                          half + "x" + half,
                          "",
                          half + "o" + half,
                          {},
                          false});
    }
    const char* const twins[] = {"al\u0335ice", "alice\u0358", "al\u00EFce", "a\u0142ice", "a\u1E37ice", "aiice"};
    for (const char* name : twins)
        add("a near twin " + zk::escapeString(name), name);
    add("Renee with a combining acute", "Rene\u0301e");
    return probes;
}

// main.ui's widgets as it makes them, each taken out of the window it
// stands in to be shown alone.
class MainUi {
public:
    MainUi()
    {
        builder_ = gtk_builder_new();
        GError* error = nullptr;
        if (!gtk_builder_add_from_file(builder_, (zk::paths::resourceFolder() + "/ui/main.ui").c_str(), &error)) {
            error_ = error ? error->message : "not loaded";
            g_clear_error(&error);
        }
    }
    ~MainUi()
    {
        GSList* objects = gtk_builder_get_objects(builder_);
        for (GSList* object = objects; object; object = object->next)
            if (GTK_IS_WINDOW(object->data))
                gtk_widget_destroy(GTK_WIDGET(object->data));
        g_slist_free(objects);
        g_object_unref(builder_);
    }
    MainUi(const MainUi&) = delete;
    MainUi& operator=(const MainUi&) = delete;

    const std::string& error() const { return error_; }
    GtkWidget* widget(const char* id) const { return GTK_WIDGET(gtk_builder_get_object(builder_, id)); }
    // The widget taken out of its parent into `into`.
    static void move(GtkWidget* widget, GtkWidget* into)
    {
        g_object_ref(widget);
        gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget);
        gtk_container_add(GTK_CONTAINER(into), widget);
        g_object_unref(widget);
    }

private:
    GtkBuilder* builder_ = nullptr;
    std::string error_;
};

struct WindowCloser {
    void operator()(GtkWidget* window) const { gtk_widget_destroy(window); }
};
using Window = std::unique_ptr<GtkWidget, WindowCloser>;

// How far two bands of a picture draw apart: their differing pixels, or
// every pixel of the wider when their heights differ.
long apart(const zktest::WidgetPicture& picture, zktest::Band a, zktest::Band b)
{
    if (a.height != b.height)
        return static_cast<long>(picture.width()) * std::max(a.height, b.height);
    return picture.differing(a.top, b.top, a.height);
}

// Each text drawn once, in the order first asked for.
class Drawn {
public:
    int index(const std::string& key)
    {
        const auto [at, added] = indices_.emplace(key, static_cast<int>(keys_.size()));
        if (added)
            keys_.push_back(key);
        return at->second;
    }
    // The text drawn once more; its index.
    int again(int index)
    {
        keys_.push_back(std::string(keys_[index]));
        return static_cast<int>(keys_.size()) - 1;
    }
    const std::vector<std::string>& keys() const { return keys_; }

private:
    std::map<std::string, int> indices_;
    std::vector<std::string> keys_;
};

// One comparison: two drawings and how far apart they must be.
struct Pair {
    int a = 0;
    int b = 0;
    long atLeast = 0; // more than this
    std::string what;
    bool sender = false; // b is a sender the client writes under
};

enum Widget { kChat, kList, kLabel, kWidgets };
const char* const kWidgetNames[] = {"chat", "user list", "label"};

class NameViewsTest : public zktest::DisplayTest {
protected:
    void SetUp() override
    {
        zktest::DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gui_ = std::make_unique<GtkGui>();
    }
    void TearDown() override
    {
        zk::setNameDrawing(nullptr);
        gui_.reset();
    }
    static void drain()
    {
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, zktest::kWaitLimitMs);
    }
    // Gives the widget the width and room for `lines` lines or rows, and
    // waits until it is laid out so and its lines are.
    static bool laidOut(GtkWidget* widget, int width, int lines)
    {
        const int height = kRoomAbove + kRoomPerLine * lines;
        gtk_widget_set_size_request(widget, width, height);
        gtk_widget_show_all(gtk_widget_get_toplevel(widget));
        const bool done = runMainLoopUntil(
            [&] {
                return gtk_widget_get_allocated_width(widget) == width &&
                       gtk_widget_get_allocated_height(widget) == height;
            },
            zktest::kWaitLimitMs);
        drain();
        return done;
    }

    zktest::PrivateHome home_{"name-views"};
    std::unique_ptr<GtkGui> gui_;
};

// A chat line as a world's people say it: the sender as the names show
// him, plain colours; an object's line with its tag.
struct ChatKey {
    std::string shown;
    std::string text;
    bool object = false;
    std::string key() const { return shown + '\0' + text + (object ? "\1" : "\2"); }
};

TEST_F(NameViewsTest, NamesJudgedApartDrawApartInTheRealWidgets)
{
    const MainUi ui;
    ASSERT_TRUE(ui.error().empty()) << ui.error();
    const ConfigFile preferences;

    // The chat view, alone in a window of its own.
    const Window chatHolder(gtk_offscreen_window_new());
    GtkWidget* chatWindow = chatHolder.get();
    GtkWidget* chat = ui.widget("chat");
    MainUi::move(chat, chatWindow);
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(chat), gui_->chatBuffer());
    attachChatLayout(GTK_TEXT_VIEW(chat));
    ASSERT_TRUE(laidOut(chat, kChatWidth, 0));
    // The judge of the program's fonts, as the program installs it.
    GtkWidget* list = ui.widget("user_list");
    zk::setNameDrawing(std::make_shared<const zk::NameDrawing>(namePlaces(chat, preferences, GTK_TREE_VIEW(list))));

    // Every probe judged in a world of its own: the victim alone, and for
    // alice, numbered beside her copy as well.
    std::vector<Probe> probes = corpusProbes();
    const std::size_t corpusSize = probes.size();
    for (Probe& probe : formProbes())
        probes.push_back(std::move(probe));
    Drawn lines;
    Drawn rows;
    Drawn labels;
    std::vector<ChatKey> lineKeys;
    std::vector<Pair> pairs[kWidgets];
    long unnumbered = 0;
    const auto line = [&](const ChatKey& key) {
        const int at = lines.index(key.key());
        if (at == static_cast<int>(lineKeys.size()))
            lineKeys.push_back(key);
        return at;
    };
    for (const Probe& probe : probes) {
        for (const bool victimNumbered : {false, true}) {
            if (victimNumbered && (probe.victim != kAlice || probe.victimObject))
                continue;
            zk::ShownNames names;
            if (!probe.victimObject)
                names.enterWorld(kVictimSession, kVictimId, probe.victim);
            if (victimNumbered)
                names.enterWorld(kCopySession, kCopyId, kAliceCopy);
            names.enterWorld(kStrangerSession, kStrangerId, probe.name);
            const std::string shown = names.inWorld(kStrangerSession, probe.name);
            // Numbered: his number tells him apart wherever he shows.
            if (shown != zk::shownName(probe.name))
                continue;
            ++unnumbered;
            const std::string victim = probe.victimObject ? zk::shownName(probe.victim)
                                                          : names.inWorld(kVictimSession, probe.victim);
            const std::string what = probe.what + (victimNumbered ? ", alice numbered" : "") + ": " +
                                     zk::escapeString(shown) + " beside " + zk::escapeString(victim);
            const int his = line({shown, probe.text});
            pairs[kChat].push_back(
                {his, line({victim, probe.victimText.value_or(probe.text), probe.victimObject}), kAlikePixels, what});
            if (!probe.victimObject) {
                pairs[kList].push_back({rows.index(shown), rows.index(victim), kAlikePixels, what});
                pairs[kLabel].push_back({labels.index(shown), labels.index(victim), kAlikePixels, what});
            }
            if (victimNumbered)
                continue;
            for (const char* sender : kReservedSenders)
                pairs[kChat].push_back({his, line({sender, probe.text}), kAlikePixels,
                                        probe.what + ": " + zk::escapeString(shown) + " beside the client's " + sender,
                                        true});
        }
    }

    // alice drawn twice draws alike in each widget: a difference measured
    // is the names', not the places'.
    Pair same[kWidgets];
    {
        zk::ShownNames names;
        names.enterWorld(kVictimSession, kVictimId, kAlice);
        const ChatKey alice{names.inWorld(kVictimSession, kAlice), ""};
        same[kChat] = {line(alice), lines.again(line(alice)), 0, "alice twice"};
        lineKeys.push_back(alice);
        same[kList] = {rows.index(alice.shown), rows.again(rows.index(alice.shown)), 0, "alice twice"};
        same[kLabel] = {labels.index(alice.shown), labels.again(labels.index(alice.shown)), 0, "alice twice"};
    }

    // Renée typed with a combining acute is plain text: she shows as she
    // wrote her name, alone and beside alice.
    for (const bool beside : {false, true}) {
        zk::ShownNames names;
        if (beside)
            names.enterWorld(kVictimSession, kVictimId, kAlice);
        names.enterWorld(kStrangerSession, kStrangerId, "Rene\u0301e");
        EXPECT_EQ(names.inWorld(kStrangerSession, "Rene\u0301e"), "Rene\u0301e") << (beside ? "beside alice" : "alone");
    }

    // (1) The chat: every line in the one view, drawn once.
    for (const ChatKey& key : lineKeys)
        gui_->addChat(key.shown.c_str(), key.text.c_str(), 0, 0, 0, false, false, true,
                      key.object ? CHAT_ICON_OBJECT : CHAT_ICON_PLAIN, false);
    drain();
    ASSERT_EQ(gtk_text_buffer_get_line_count(gui_->chatBuffer()), static_cast<int>(lineKeys.size()) + 1);
    ASSERT_TRUE(laidOut(chat, kChatWidth, static_cast<int>(lineKeys.size())));
    const zktest::WidgetPicture chatPicture(chatWindow);
    std::vector<zktest::Band> lineBands;
    for (int i = 0; i < static_cast<int>(lineKeys.size()); ++i) {
        lineBands.push_back(zktest::lineBand(GTK_TEXT_VIEW(chat), i, chatWindow));
        ASSERT_LE(lineBands.back().top + lineBands.back().height, chatPicture.height()) << "line " << i;
    }

    // (2) The user list, in its pane at main.ui's width, with the main
    // window's store and column; every row shown.
    const Window listHolder(gtk_offscreen_window_new());
    GtkWidget* listWindow = listHolder.get();
    GtkWidget* pane = gtk_widget_get_parent(list);
    int listWidth = 0;
    gtk_widget_get_size_request(pane, &listWidth, nullptr);
    ASSERT_GT(listWidth, 0) << "main.ui gives the user list's pane its width";
    MainUi::move(pane, listWindow);
    GtkListStore* store = MainWindow::makeUserList(GTK_TREE_VIEW(list));
    for (const std::string& shown : rows.keys()) {
        GtkTreeIter iter;
        gtk_list_store_insert_with_values(store, &iter, -1, MainWindow::USER_NAME, shown.c_str(), -1);
    }
    g_object_unref(store); // the list holds it
    ASSERT_TRUE(laidOut(pane, listWidth, static_cast<int>(rows.keys().size())));
    // A selected row draws in the selection's colours: none is.
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
    const zktest::WidgetPicture listPicture(listWindow);
    std::vector<zktest::Band> rowBands;
    for (int i = 0; i < static_cast<int>(rows.keys().size()); ++i) {
        rowBands.push_back(zktest::rowBand(GTK_TREE_VIEW(list), i, listWindow));
        ASSERT_LE(rowBands.back().top + rowBands.back().height, listPicture.height()) << "row " << i;
    }

    // (3) The labels over avatars, each drawn as the labels draw it.
    std::vector<std::unique_ptr<CSignTexture>> textures;
    for (const std::string& shown : labels.keys())
        textures.push_back(
            zkobjects::TextObject::labelTexture(shown, zkobjects::AvatarObject::kNameAlignment, true, preferences));
    // Two labels as an avatar places each: its text's middle over the
    // avatar, their top rows level.
    const auto labelsApart = [&](const CSignTexture& a, const CSignTexture& b) {
        if (a.height() != b.height())
            return static_cast<long>(std::max(a.width(), b.width())) * std::max(a.height(), b.height());
        const std::vector<std::uint8_t> pixelsA = a.pixels();
        const std::vector<std::uint8_t> pixelsB = b.pixels();
        const int leftA = -a.textWidth() / 2;
        const int leftB = -b.textWidth() / 2;
        const int left = std::min(leftA, leftB);
        const int right = std::max(leftA + a.width(), leftB + b.width());
        const auto from = [left](const CSignTexture& texture, const std::vector<std::uint8_t>& pixels, int at) {
            const int width = texture.width();
            const std::uint8_t* data = pixels.data();
            return [=](int x, int y) -> const unsigned char* {
                const int column = x + left - at;
                if (column < 0 || column >= width)
                    return nullptr;
                return data + (static_cast<std::size_t>(y) * width + column) * 4;
            };
        };
        return zktest::differingPixels(from(a, pixelsA, leftA), from(b, pixelsB, leftB), right - left, a.height(), 4);
    };

    // Each widget's closest stranger without his number, and every one
    // drawn within reach of whom he may pass for.
    for (int widget = 0; widget < kWidgets; ++widget) {
        long closest = std::numeric_limits<long>::max();
        long closestReserved = std::numeric_limits<long>::max();
        std::string closestWhat;
        const auto distanceOf = [&](const Pair& pair) -> long {
            switch (widget) {
            case kChat:
                return apart(chatPicture, lineBands[pair.a], lineBands[pair.b]);
            case kList:
                return apart(listPicture, rowBands[pair.a], rowBands[pair.b]);
            default:
                return labelsApart(*textures[pair.a], *textures[pair.b]);
            }
        };
        EXPECT_EQ(distanceOf(same[widget]), 0) << kWidgetNames[widget] << ": alice twice";
        for (const Pair& pair : pairs[widget]) {
            const long distance = distanceOf(pair);
            EXPECT_GT(distance, pair.atLeast) << kWidgetNames[widget] << ": " << pair.what;
            if (pair.sender) {
                closestReserved = std::min(closestReserved, distance);
            } else if (distance < closest) {
                closest = distance;
                closestWhat = pair.what;
            }
        }
        std::cout << kWidgetNames[widget] << ": " << pairs[widget].size() << " pairs drawn, the closest stranger "
                  << closest << " pixels apart (" << closestWhat << ")";
        if (widget == kChat)
            std::cout << ", the closest to a reserved sender " << closestReserved;
        std::cout << "\n";
    }
    const std::vector<zk::NameFont>& fonts = zk::nameDrawing()->fonts();
    std::cout << "shown whole: up to " << fonts[1].maxWidth << " pixels in a row, " << fonts[2].maxWidth
              << " in a label\n";
    std::cout << probes.size() << " inputs (" << corpusSize << " of the corpus), " << unnumbered
              << " strangers shown without their number\n";
}

} // namespace
