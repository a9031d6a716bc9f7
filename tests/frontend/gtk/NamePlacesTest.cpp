// The places the front end gives the judge of names (namePlaces) against
// what GTK draws there, in the theme's light and dark variant: a list row
// and a selected row of a user list as the main window makes its column,
// and a chat line on its sender band as the GUI bridge appends it. Their grounds are the colours GTK fills
// them with, and the judge never counts more pixels between alice and
// another name than the real rows show apart (but for a few of rounding):
// a name it calls apart is apart where a reader looks.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ConfigFile.h"
#include "foundation/StringUtil.h"
#include "foundation/names/BadgeColours.h"
#include "foundation/names/NameDrawing.h"
#include "frontend/gtk/BadgeStyle.h"
#include "frontend/gtk/ChatLayout.h"
#include "frontend/gtk/ChatLine.h"
#include "frontend/gtk/NameFonts.h"
#include "tests/frontend/gtk/DisplayTest.h"
#include "tests/frontend/gtk/PixelDifference.h"
#include "tests/frontend/gtk/WidgetPicture.h"

using namespace zkfrontend;

namespace {

// What the judge counts may pass the real rows' count by this: its
// pictures are Cairo's on nothing, the rows GTK's on their ground, each
// rounded its own way.
constexpr long kMargin = 3;
// Counts held to that near the judge's rule; far from it (names no reader
// mixes up) a row's own state (the list's cursor) may draw it otherwise.
constexpr long kNearRule = 4 * zk::NameDrawing::kAlikePixels;
// A ground's colour as the judge has it and as GTK draws it, apart by at
// most this in a channel.
constexpr int kGroundTolerance = 2;
constexpr int kListWidth = 320;
// Room for a row, with some to spare.
constexpr int kRowRoom = 40;
constexpr int kChatWidth = 600;
constexpr int kChatHeight = 60;
constexpr int kWaitMs = 5000;
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// Alice beside names a sign, a white or a dark glyph wider, and another
// name.
const std::vector<std::string> kCandidates = {"alice'",      "alice,",      "alice\u00B7", "alice_",      "alice\u2B1C",
                                              "alice\u25FD", "alice\u26AA", "alice\u25FE", "alice\u2B1B", "alice\u26AB",
                                              "alice\u2796", "\u2C65lice",  "bob"};

struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

struct WindowCloser {
    void operator()(GtkWidget* window) const { gtk_widget_destroy(window); }
};

// The index of a place's colours among those of its pictures.
std::size_t placeIndex(const zk::NamePicture& picture, const zk::NameColours& colours)
{
    const std::vector<zk::NameColours>& places = picture.places();
    return static_cast<std::size_t>(std::find(places.begin(), places.end(), colours) - places.begin());
}

bool near(const unsigned char* bgr, const zk::NameColour& colour)
{
    return std::abs(bgr[2] - colour.red) <= kGroundTolerance && std::abs(bgr[1] - colour.green) <= kGroundTolerance &&
           std::abs(bgr[0] - colour.blue) <= kGroundTolerance;
}

class NamePlacesTest : public zktest::DisplayTest {
protected:
    void SetUp() override
    {
        zktest::DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        window_.reset(gtk_offscreen_window_new());
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window_.get()), box);
        chat_ = gtk_text_view_new();
        attachChatLayout(GTK_TEXT_VIEW(chat_));
        gtk_widget_set_size_request(chat_, kChatWidth, kChatHeight);
        gtk_box_pack_start(GTK_BOX(box), chat_, FALSE, FALSE, 0);
        store_ = gtk_list_store_new(1, G_TYPE_STRING);
        list_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
        g_object_unref(store_);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list_), FALSE);
        addShownNameColumn(GTK_TREE_VIEW(list_), "Name", 0);
        gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), GTK_SELECTION_MULTIPLE);
        gtk_widget_set_size_request(list_, kListWidth, -1);
        gtk_box_pack_start(GTK_BOX(box), list_, FALSE, FALSE, 0);
        g_object_get(gtk_settings_get_default(), kPreferDark, &darkBefore_, nullptr);
    }
    void TearDown() override
    {
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_set(settings, kPreferDark, darkBefore_, nullptr);
        window_.reset();
    }

    void shown()
    {
        gtk_widget_show_all(window_.get());
        zkfrontend::runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, kWaitMs);
    }

    // Row `row`'s band in the list's own pixels.
    GdkRectangle rowArea(int row) const
    {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        GdkRectangle area{};
        gtk_tree_view_get_background_area(GTK_TREE_VIEW(list_), path, nullptr, &area);
        gtk_tree_path_free(path);
        int x = 0, y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(list_), area.x, area.y, &x, &y);
        // Without a column the area's width is none: the row's is the list's.
        area.x = 0;
        area.y = y;
        area.width = gtk_widget_get_allocated_width(list_);
        return area;
    }

    std::unique_ptr<GtkWidget, WindowCloser> window_;
    GtkWidget* chat_ = nullptr;
    GtkWidget* list_ = nullptr;
    GtkListStore* store_ = nullptr;
    gboolean darkBefore_ = FALSE;
};

TEST_F(NamePlacesTest, ListRowsAreAsTheJudgeSeesThemInBothVariants)
{
    const Preferences preferences;
    // alice and each candidate, then all of them again, selected.
    std::vector<std::string> names = {"alice"};
    names.insert(names.end(), kCandidates.begin(), kCandidates.end());
    const int count = static_cast<int>(names.size());
    for (int copy = 0; copy < 2; ++copy)
        for (const std::string& name : names)
            gtk_list_store_insert_with_values(store_, nullptr, -1, 0, name.c_str(), -1);
    gtk_widget_set_size_request(list_, kListWidth, 2 * count * kRowRoom);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
    for (int row = count; row < 2 * count; ++row) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_selection_select_path(selection, path);
        gtk_tree_path_free(path);
    }
    for (const gboolean dark : {gboolean{FALSE}, gboolean{TRUE}}) {
        const char* const variant = dark ? "dark" : "light";
        g_object_set(gtk_settings_get_default(), kPreferDark, dark, nullptr);
        shown();
        const std::vector<zk::NamePlace> places = namePlaces(chat_, preferences, GTK_TREE_VIEW(list_));
        const auto placeNamed = [&](const std::string& what) {
            const auto found = std::find_if(places.begin(), places.end(),
                                            [&](const zk::NamePlace& place) { return place.what == what; });
            EXPECT_NE(found, places.end()) << what;
            return found == places.end() ? zk::NamePlace{} : *found;
        };
        for (const zk::NamePlace& place : places)
            std::cout << place.what << " (" << place.font.description << "): text " << int(place.colours.text.red)
                      << "," << int(place.colours.text.green) << "," << int(place.colours.text.blue) << " ground "
                      << int(place.colours.ground.red) << "," << int(place.colours.ground.green) << ","
                      << int(place.colours.ground.blue) << "\n";
        const zk::NameDrawing judge(places);
        const zktest::WidgetPicture picture(list_);
        if (const char* dump = std::getenv("NAME_PLACES_DUMP"))
            cairo_surface_write_to_png(picture.surface(), (std::string(dump) + variant + ".png").c_str());
        for (const bool selected : {false, true}) {
            const zk::NamePlace place = placeNamed(std::string(selected ? "selected row, " : "list row, ") + variant);
            std::cout << place.what << ":\n";
            const int first = selected ? count : 0;
            const GdkRectangle alice = rowArea(first);
            // The row's ground, at its far end where no name reaches.
            EXPECT_TRUE(
                near(picture.pixel(alice.x + alice.width - 2, alice.y + alice.height / 2), place.colours.ground))
                << place.what;
            const std::size_t font = static_cast<std::size_t>(
                std::find(judge.fonts().begin(), judge.fonts().end(), place.font) - judge.fonts().begin());
            ASSERT_LT(font, judge.fonts().size());
            const zk::NamePicture judgedAlice = judge.pictures("alice")[font];
            const std::size_t at = placeIndex(judgedAlice, place.colours);
            ASSERT_LT(at, judgedAlice.places().size()) << place.what;
            for (int i = 1; i < count; ++i) {
                const GdkRectangle other = rowArea(first + i);
                ASSERT_LE(other.y + other.height, picture.height()) << "the rows drawn whole";
                const long real = zktest::differingPixels(
                    [&](int x, int y) { return picture.pixel(alice.x + x, alice.y + y); },
                    [&](int x, int y) { return picture.pixel(other.x + x, other.y + y); }, alice.width,
                    std::min(alice.height, other.height), 3, zk::NameDrawing::kAlikeGrey);
                const int judged = zk::NameDrawing::difference(judgedAlice, judge.pictures(names[i])[font], 1 << 20,
                                                               at);
                std::cout << "  " << zk::escapeString(names[i]) << ": judged " << judged << ", drawn " << real << "\n";
                if (std::min<long>(judged, real) <= kNearRule) {
                    EXPECT_LE(judged, real + kMargin) << place.what << ": " << zk::escapeString(names[i]);
                }
            }
        }
        // The chat's sender band: its colour covers the sender's column.
        const zk::NamePlace line = placeNamed(std::string("chat line, ") + variant);
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_));
        gtk_text_buffer_set_text(buffer, "", 0);
        const ChatLineTags tags = createChatLineTags(buffer);
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        const std::string sender = std::string(kChatLineStart) + "alice:\t";
        gtk_text_buffer_insert_with_tags(buffer, &end, sender.c_str(), -1, tags.sender, nullptr);
        gtk_text_buffer_insert(buffer, &end, "hello\n", -1);
        shown();
        const zktest::WidgetPicture chatPicture(chat_);
        int banded = 0;
        for (int y = 0; y < chatPicture.height(); ++y)
            for (int x = 0; x < chatPicture.width(); ++x)
                banded += near(chatPicture.pixel(x, y), line.colours.ground);
        EXPECT_GT(banded, chatTextColumn(GTK_TEXT_VIEW(chat_))) << line.what;
        gtk_text_tag_table_remove(gtk_text_buffer_get_tag_table(buffer), tags.sender);
        gtk_text_tag_table_remove(gtk_text_buffer_get_tag_table(buffer), tags.badge);
    }
}

// The chat's lines on their sender band: alice's and each candidate's, as
// the GUI bridge appends a line, in both variants.
TEST_F(NamePlacesTest, ChatLinesAreAsTheJudgeSeesThemInBothVariants)
{
    const Preferences preferences;
    std::vector<std::string> names = {"alice"};
    names.insert(names.end(), kCandidates.begin(), kCandidates.end());
    names.push_back("al\u035Cice");
    names.push_back("alice\u1DE9");
    gtk_widget_set_size_request(chat_, kChatWidth, kRowRoom * static_cast<int>(names.size()));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_));
    const ChatLineTags tags = createChatLineTags(buffer);
    for (const std::string& name : names) {
        const ChatLine line = chatLine(name, "hello", ChatSender::Said, false, false);
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        const int start = gtk_text_iter_get_offset(&end);
        gtk_text_buffer_insert(buffer, &end, line.text.c_str(), static_cast<gint>(line.text.size()));
        GtkTextIter from, to;
        const char* text = line.text.c_str();
        gtk_text_buffer_get_iter_at_offset(
            buffer, &from, start + static_cast<int>(g_utf8_pointer_to_offset(text, text + line.sender.begin)));
        gtk_text_buffer_get_iter_at_offset(
            buffer, &to, start + static_cast<int>(g_utf8_pointer_to_offset(text, text + line.sender.end)));
        gtk_text_buffer_apply_tag(buffer, tags.sender, &from, &to);
    }
    const auto lineBand = [&](int line) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(buffer, &at, line);
        int y = 0, height = 0;
        gtk_text_view_get_line_yrange(GTK_TEXT_VIEW(chat_), &at, &y, &height);
        int x = 0, top = 0;
        gtk_text_view_buffer_to_window_coords(GTK_TEXT_VIEW(chat_), GTK_TEXT_WINDOW_WIDGET, 0, y, &x, &top);
        return std::pair<int, int>{top, height};
    };
    for (const gboolean dark : {gboolean{FALSE}, gboolean{TRUE}}) {
        const char* const variant = dark ? "dark" : "light";
        g_object_set(gtk_settings_get_default(), kPreferDark, dark, nullptr);
        shown();
        const std::vector<zk::NamePlace> places = namePlaces(chat_, preferences, GTK_TREE_VIEW(list_));
        const auto place = std::find_if(places.begin(), places.end(), [&](const zk::NamePlace& p) {
            return p.what == std::string("chat line, ") + variant;
        });
        ASSERT_NE(place, places.end());
        const zk::NameDrawing judge(places);
        const std::size_t font = static_cast<std::size_t>(
            std::find(judge.fonts().begin(), judge.fonts().end(), place->font) - judge.fonts().begin());
        const zk::NamePicture judgedAlice = judge.pictures("alice")[font];
        const std::size_t at = placeIndex(judgedAlice, place->colours);
        ASSERT_LT(at, judgedAlice.places().size());
        // The sender's column, up to the text column and a little past.
        const int columns = std::min(kChatWidth, chatTextColumn(GTK_TEXT_VIEW(chat_)) + kRowRoom);
        const zktest::WidgetPicture picture(chat_);
        const std::pair<int, int> aliceBand = lineBand(0);
        const int aliceTop = aliceBand.first, aliceHeight = aliceBand.second;
        std::cout << place->what << ":\n";
        for (std::size_t i = 1; i < names.size(); ++i) {
            const std::pair<int, int> band = lineBand(static_cast<int>(i));
            const int top = band.first, height = band.second;
            ASSERT_LE(top + height, picture.height()) << "the lines drawn whole";
            const long real = zktest::differingPixels([&](int x, int y) { return picture.pixel(x, aliceTop + y); },
                                                      [&](int x, int y) { return picture.pixel(x, top + y); }, columns,
                                                      std::min(aliceHeight, height), 3, zk::NameDrawing::kAlikeGrey);
            const int judged = zk::NameDrawing::difference(judgedAlice, judge.pictures(names[i])[font], 1 << 20, at);
            std::cout << "  " << zk::escapeString(names[i]) << ": judged " << judged << ", drawn " << real << "\n";
            if (std::min<long>(judged, real) <= kNearRule) {
                EXPECT_LE(judged, real + kMargin) << place->what << ": " << zk::escapeString(names[i]);
            }
        }
    }
}

// A badge's box stands apart, by more than a quarter in some channel, from
// every colour drawn around it: in each place and variant, the text's
// colour and the ground's as GTK styles the widgets (the chat's ground
// being its sender band), and the chat view's own ground beside the band,
// as drawn; and the chat draws the box in the colour judged.
TEST_F(NamePlacesTest, BadgesStandApartFromEveryPlacesColoursInBothVariants)
{
    const Preferences preferences;
    const auto described = [](const zk::NameColour& colour) {
        return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue);
    };
    const zk::NameColour box{static_cast<std::uint8_t>(badgeBackground().red * 255 + 0.5),
                             static_cast<std::uint8_t>(badgeBackground().green * 255 + 0.5),
                             static_cast<std::uint8_t>(badgeBackground().blue * 255 + 0.5)};
    std::cout << "badge box " << described(box) << "\n";
    for (const gboolean dark : {gboolean{FALSE}, gboolean{TRUE}}) {
        const std::string variant = dark ? "dark" : "light";
        g_object_set(gtk_settings_get_default(), kPreferDark, dark, nullptr);
        // A line whose sender is a badge, and beneath it the bare view.
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_));
        gtk_text_buffer_set_text(buffer, "", 0);
        const ChatLineTags tags = createChatLineTags(buffer);
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_insert(buffer, &end, std::string(kChatLineStart).c_str(), -1);
        gtk_text_buffer_insert_with_tags(buffer, &end, "WWWWWWWW", -1, tags.badge, nullptr);
        gtk_text_buffer_insert_with_tags(buffer, &end, ":\t", -1, tags.sender, nullptr);
        gtk_text_buffer_insert(buffer, &end, "hello\n", -1);
        shown();
        const zktest::WidgetPicture chat(chat_);
        const zk::NameColour viewGround{chat.pixel(chat.width() - 2, chat.height() - 2)[2],
                                        chat.pixel(chat.width() - 2, chat.height() - 2)[1],
                                        chat.pixel(chat.width() - 2, chat.height() - 2)[0]};
        int boxed = 0;
        for (int y = 0; y < chat.height(); ++y)
            for (int x = 0; x < chat.width(); ++x)
                boxed += near(chat.pixel(x, y), box);
        EXPECT_GT(boxed, 0) << variant << ": the chat draws the badge's box in its colour";
        gtk_text_tag_table_remove(gtk_text_buffer_get_tag_table(buffer), tags.sender);
        gtk_text_tag_table_remove(gtk_text_buffer_get_tag_table(buffer), tags.badge);

        struct Colour {
            std::string what;
            zk::NameColour colour;
        };
        std::vector<Colour> around = {{"chat view's ground, " + variant, viewGround}};
        for (const zk::NamePlace& place : namePlaces(chat_, preferences, GTK_TREE_VIEW(list_))) {
            // Both variants' places come each time: this variant's are
            // taken, and the labels' (of no variant) once.
            const bool ofThisVariant = place.what.ends_with(", " + variant);
            const bool ofNoVariant = place.what.find(", ") == std::string::npos;
            if (!ofThisVariant && !(ofNoVariant && !dark))
                continue;
            around.push_back({place.what + ": text", place.colours.text});
            around.push_back({place.what + ": ground", place.colours.ground});
        }
        for (const Colour& colour : around) {
            std::cout << colour.what << " " << described(colour.colour) << "\n";
            EXPECT_TRUE(zk::standsApartFromBadges(colour.colour))
                << colour.what << " " << described(colour.colour) << " beside the badge's box " << described(box);
        }
    }
}

// A theme that draws a place in the badges' colour (here a selected row)
// is said in the log when the names' judge is installed, naming the place.
TEST_F(NamePlacesTest, AThemeDrawingAPlaceNearTheBadgesIsLogged)
{
    const Preferences preferences;
    GtkCssProvider* css = gtk_css_provider_new();
    const GdkRGBA box = badgeBackground();
    const std::string rule = "treeview.view:selected { background-color: rgb(" +
                             std::to_string(static_cast<int>(box.red * 255 + 0.5)) + "," +
                             std::to_string(static_cast<int>(box.green * 255 + 0.5)) + "," +
                             std::to_string(static_cast<int>(box.blue * 255 + 0.5)) + "); }";
    ASSERT_TRUE(gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr));
    GtkStyleContext* style = gtk_widget_get_style_context(list_);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_USER);
    shown();
    testing::internal::CaptureStderr();
    installNameDrawing(chat_, preferences, GTK_TREE_VIEW(list_));
    const std::string logged = testing::internal::GetCapturedStderr();
    zk::setNameDrawing(nullptr);
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(css));
    g_object_unref(css);
    EXPECT_NE(logged.find("badges' box is near the colours of the selected row, light"), std::string::npos) << logged;
    EXPECT_NE(logged.find("selected row, dark"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("list row"), std::string::npos) << logged;
}

} // namespace
