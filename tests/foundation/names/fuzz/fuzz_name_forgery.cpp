// A stranger may choose any name and say any line to pass for alice: no
// name the client shows without its number draws within the alike
// threshold of alice's own (unnumbered, and numbered once a look-alike of
// hers is present) where a reader sees it: in a chat line (after the line's
// start mark, followed by the colon, a tab and the line's text), in a list
// row, a selected row, a window's label and a label over an avatar, in
// each place's colours in the light and the dark theme and whatever the two
// names' widths (drawn here by Cairo, apart from the judge), and none draws
// within that threshold of a sender the client writes its own lines under
// where those show (a chat line). The opposite fault too: a plain name,
// drawn whole and far from those senders, that shows numbered when its
// bearer is alone in the world. A sender never starts with a badge where a
// name stands (only the client's own lines do): the stranger's name as a
// person's, an object's and a console line's, and a world's console line
// under the world's name or a name of marks, start with a plain run; a
// nameless person present shows a word judged as a name, which no stranger
// unnumbered draws near; and a line's sender is cut to the room of the
// narrowest chat's first row, so that its tag or number stands beside it,
// and only where it does not fit. Each input is judged in a
// world of its own. The input is the stranger's name, then after a NUL byte
// the text of his line (alice says the same).
#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/ChatSenders.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameLikeness.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/PlainName.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "tests/foundation/names/ClientNameFonts.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kAlice = 100, kStranger = 101, kCopy = 102;
constexpr int kAliceSession = 1, kStrangerSession = 2, kCopySession = 3;
// Someone present without a name.
constexpr int kNameless = 103, kNamelessSession = 4;
// The world a console line comes from.
const std::string kWorldName = "Lobby";
const std::string kAliceName = "alice";
// alice in Cyrillic letters: present, it makes alice show numbered.
const std::string kAliceCopy = "\u0430\u04CF\u0456\u0441\u0435";
// The senders the client writes its own lines under: a stranger's name
// draws apart from them as from another person's.
const std::string kReservedSenders[] = {"World", "System", "Error", "Warning"};
// A plain name alone is numbered wrongly only when it draws farther than
// this from every such sender (this search's pictures and the judge's are
// each rounded their own way).
constexpr int kClearOfSenders = 2 * zk::NameDrawing::kAlikePixels;
// A name or line longer than this is cut by the views long before.
constexpr std::size_t kMaxInput = 512;

// The widest name the main window's lists and the labels over avatars show
// whole in the tests' fonts (as frontend_client_test finds them installed):
// a wider one shows numbered, and a console name is cut to fit.
constexpr int kListRoom = 113, kLabelRoom = 384;
// Narrower than the first row of any chat the main window shows (its
// chat is never narrower than 163 pixels with the desktop's fonts, 173
// with the tests', a character's padding left of every line).
constexpr int kChatRoom = 150;

// The judge as the client installs it: every place, in the light and the
// dark theme, each place that shortens a name with its room.
const std::shared_ptr<const zk::NameDrawing>& judge()
{
    static const auto drawing = [] {
        std::vector<zk::NamePlace> places = nametest::clientNamePlaces();
        for (zk::NamePlace& place : places) {
            if (place.font.description != nametest::kChatFont)
                place.font.maxWidth = kLabelRoom;
            else if (place.font.after.empty())
                place.font.maxWidth = kListRoom;
        }
        return std::make_shared<const zk::NameDrawing>(std::move(places));
    }();
    return drawing;
}

// Whether a shown sender's first run is plain: no badge and no blank where
// a name starts (a search of its own, apart from zk::startsPlain).
bool firstRunPlain(const std::string& shown)
{
    const std::vector<zk::ShownRun> runs = zk::shownRuns(shown);
    return !runs.empty() && !runs.front().badge && !runs.front().text.empty() &&
           !g_unichar_isspace(g_utf8_get_char(runs.front().text.data()));
}

// The characters a reader counts in a text (grapheme clusters).
int characters(std::string_view text)
{
    std::vector<PangoLogAttr> attributes(
        static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size()))) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, nullptr, attributes.data(),
                        static_cast<int>(attributes.size()));
    return static_cast<int>(std::count_if(attributes.begin() + 1, attributes.end(),
                                          [](const PangoLogAttr& at) { return at.is_cursor_position; }));
}

[[noreturn]] void forged(const char* where, const std::string& name, const std::string& shown,
                         const std::string& imitated)
{
    LOG_ERROR("Forgery in %s: %s shows as %s, drawn like %s", where, zk::escapeString(name).c_str(),
              zk::escapeString(shown).c_str(), zk::escapeString(imitated).c_str());
    std::abort();
}

// What a reader sees of a text in a place, drawn here by Cairo apart from
// the judge: the place's font in its text colour on its ground, from where
// the place starts drawing (x 0) on its baseline (y 0).
struct Seen {
    int left = 0, top = 0; // the box's corner from the origin
    int width = 0, height = 0;
    int logicalWidth = 0;              // as the place measures a text's width
    std::vector<std::uint32_t> pixels; // xRGB, the ground's colour around the ink
    std::uint32_t ground = 0;

    std::uint32_t at(int x, int y) const
    {
        const int column = x - left, row = y - top;
        if (column < 0 || row < 0 || column >= width || row >= height)
            return ground;
        return pixels[static_cast<std::size_t>(row) * width + column] & 0xFFFFFF;
    }
};

cairo_antialias_t antialiasOf(zk::NameFont::Antialias antialias)
{
    switch (antialias) {
    case zk::NameFont::Antialias::Off:
        return CAIRO_ANTIALIAS_NONE;
    case zk::NameFont::Antialias::Grey:
        return CAIRO_ANTIALIAS_GRAY;
    default:
        return CAIRO_ANTIALIAS_DEFAULT;
    }
}

cairo_hint_style_t hintingOf(zk::NameFont::Hinting hinting)
{
    switch (hinting) {
    case zk::NameFont::Hinting::Off:
        return CAIRO_HINT_STYLE_NONE;
    case zk::NameFont::Hinting::Slight:
        return CAIRO_HINT_STYLE_SLIGHT;
    case zk::NameFont::Hinting::Medium:
        return CAIRO_HINT_STYLE_MEDIUM;
    case zk::NameFont::Hinting::Full:
        return CAIRO_HINT_STYLE_FULL;
    default:
        return CAIRO_HINT_STYLE_DEFAULT;
    }
}

cairo_hint_metrics_t hintMetricsOf(zk::NameFont::HintMetrics metrics)
{
    switch (metrics) {
    case zk::NameFont::HintMetrics::Off:
        return CAIRO_HINT_METRICS_OFF;
    case zk::NameFont::HintMetrics::On:
        return CAIRO_HINT_METRICS_ON;
    default:
        return CAIRO_HINT_METRICS_DEFAULT;
    }
}

std::uint32_t xrgb(const zk::NameColour& colour)
{
    return (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) | colour.blue;
}

Seen seenIn(const zk::NamePlace& place, const std::string& text)
{
    // A margin around the logical box for ink that overhangs it.
    constexpr int kMargin = 24;
    static PangoFontMap* const map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context, place.font.dpi);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, antialiasOf(place.font.antialias));
    cairo_font_options_set_hint_style(options, hintingOf(place.font.hinting));
    cairo_font_options_set_hint_metrics(options, hintMetricsOf(place.font.hintMetrics));
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = pango_font_description_from_string(place.font.description.c_str());
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    if (place.font.tabStop > 0) {
        PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, place.font.tabStop);
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    }
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    const int baseline = PANGO_PIXELS(pango_layout_get_baseline(layout));

    Seen seen;
    seen.logicalWidth = logical.width;
    seen.ground = xrgb(place.colours.ground);
    seen.left = std::min(ink.x, logical.x) - kMargin;
    seen.top = std::min(ink.y, logical.y) - baseline - kMargin;
    seen.width = std::max(ink.x + ink.width, logical.x + logical.width) - seen.left + kMargin;
    seen.height = std::max(ink.y + ink.height, logical.y + logical.height) - baseline - seen.top + kMargin;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, seen.width, seen.height);
    cairo_t* cairo = cairo_create(surface);
    const auto unit = [](std::uint8_t channel) { return channel / 255.0; };
    cairo_set_source_rgb(cairo, unit(place.colours.ground.red), unit(place.colours.ground.green),
                         unit(place.colours.ground.blue));
    cairo_paint(cairo);
    cairo_set_source_rgb(cairo, unit(place.colours.text.red), unit(place.colours.text.green),
                         unit(place.colours.text.blue));
    cairo_move_to(cairo, -seen.left, -seen.top - baseline);
    pango_cairo_show_layout(cairo, layout);
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    seen.pixels.resize(static_cast<std::size_t>(seen.width) * seen.height);
    for (int row = 0; row < seen.height; ++row)
        std::memcpy(&seen.pixels[static_cast<std::size_t>(row) * seen.width], data + row * stride,
                    static_cast<std::size_t>(seen.width) * sizeof(std::uint32_t));
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    g_object_unref(layout);
    g_object_unref(context);
    return seen;
}

// The pixels a reader tells apart between two pictures of one place, laid
// from where the place starts drawing, whatever their widths: those where a
// channel differs by more than a quarter of full ink, counted up to `limit`.
int visibleDifference(const Seen& a, const Seen& b, int limit)
{
    int differ = 0;
    const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    const int right = std::max(a.left + a.width, b.left + b.width);
    const int bottom = std::max(a.top + a.height, b.top + b.height);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const std::uint32_t pa = a.at(x, y), pb = b.at(x, y);
            for (const int shift : {0, 8, 16}) {
                const int ca = static_cast<int>((pa >> shift) & 0xFF), cb = static_cast<int>((pb >> shift) & 0xFF);
                if (std::abs(ca - cb) > zk::NameDrawing::kAlikeGrey) {
                    if (++differ >= limit)
                        return differ;
                    break;
                }
            }
        }
    return differ;
}

// What a place draws of a name: what it draws around it, and in a chat
// line the line's text after the sender.
std::string drawnText(const zk::NamePlace& place, const std::string& shown, const std::string& text)
{
    std::string drawn = place.font.before + shown + place.font.after;
    if (!place.font.after.empty())
        drawn += text;
    return drawn;
}

// Where two shown names draw within `pixels` of each other as a reader
// sees them in the client's places (each place's colours, both themes;
// a chat line with the line's text), or in those that show the client's
// own senders alone: the one place the search judges pictures. Null where
// nowhere.
const char* drawnAlike(const std::string& a, const std::string& b, const std::string& text, int pixels,
                       bool whereSendersShow = false)
{
    for (const zk::NamePlace& place : judge()->places()) {
        if (whereSendersShow && !place.showsClientSenders)
            continue;
        if (visibleDifference(seenIn(place, drawnText(place, a, text)), seenIn(place, drawnText(place, b, text)),
                              pixels + 1) <= pixels) {
            static std::string where;
            where = place.what;
            return where.c_str();
        }
    }
    return nullptr;
}

// Fails when `shown` (the stranger's unnumbered name) draws like
// `imitated` in a chat line, a list row or a label.
void checkApart(const std::string& name, const std::string& shown, const std::string& imitated, const std::string& text)
{
    if (shown == imitated)
        forged("the text", name, shown, imitated);
    if (const char* where = drawnAlike(shown, imitated, text, zk::NameDrawing::kAlikePixels))
        forged(where, name, shown, imitated);
}

// A chat line's sender cut (zk::fitChatSender) to the first row of the
// narrowest chat, as this search measures it: it still starts plain, the
// badge after its name (its tag or number) stands on the first row, and a
// sender that fits is not cut.
void checkFirstRow(const char* where, const std::string& name, const std::string& sender)
{
    const auto chat = std::find_if(judge()->places().begin(), judge()->places().end(),
                                   [](const zk::NamePlace& place) { return !place.font.after.empty(); });
    const auto firstRow = [&](const std::string& shown) {
        return seenIn(*chat, nametest::kChatLineStart + zk::plainShown(shown) + ":").logicalWidth <= kChatRoom;
    };
    const std::string fitted = zk::fitChatSender(sender, firstRow);
    if (!firstRunPlain(fitted))
        forged(where, name, fitted, "the client's own senders");
    // The sender up to its last badge but whose line a console line is.
    const std::string tag = " " + zk::badge(zk::kConsoleTag);
    const std::size_t tagAt = fitted.find(tag);
    const std::string head = tagAt == std::string::npos ? fitted : fitted.substr(0, tagAt + tag.size());
    const std::vector<zk::ShownRun> runs = zk::shownRuns(head);
    // Only a name whose first character alone is too wide may wrap.
    const bool least = runs.size() >= 2 && characters(runs.front().text) == 1 && runs[1].badge &&
                       runs[1].text == zk::kCutMark;
    if (!firstRow(head) && !least) {
        LOG_ERROR("The badge after a sender's name off its first row in %s: %s shows as %s", where,
                  zk::escapeString(name).c_str(), zk::escapeString(fitted).c_str());
        std::abort();
    }
    const std::size_t senderTagAt = sender.find(tag);
    if (firstRow(senderTagAt == std::string::npos ? sender : sender.substr(0, senderTagAt + tag.size())) &&
        fitted != sender) {
        LOG_ERROR("A sender's name cut though it fits in %s: %s shows as %s", where, zk::escapeString(name).c_str(),
                  zk::escapeString(fitted).c_str());
        std::abort();
    }
}

// A world of its own for each input, so that no earlier input numbers
// alice: she alone, or beside her copy (which numbers her), and the
// stranger.
void checkAmong(const std::string& name, const std::string& text, bool aliceNumbered)
{
    zk::ShownNames names;
    names.enterWorld(kAliceSession, kAlice, kAliceName);
    if (aliceNumbered)
        names.enterWorld(kCopySession, kCopy, kAliceCopy);
    names.enterWorld(kNamelessSession, kNameless, "");
    names.enterWorld(kStrangerSession, kStranger, name);
    const std::string shown = names.inWorld(kStrangerSession, name);
    if (!firstRunPlain(shown))
        forged("a badge first", name, shown, "the client's own senders");
    checkFirstRow("a person's line", name, shown);
    // Numbered: his number tells him apart wherever he shows.
    if (shown != zk::shownName(name))
        return;
    checkApart(name, shown, names.inWorld(kAliceSession, kAliceName), text);
    // The word the nameless one shows before his number.
    const std::string nameless = names.inWorld(kNamelessSession, "");
    checkApart(name, shown, std::string(zk::shownRuns(nameless).front().text), text);
    if (aliceNumbered)
        return;
    // Near a sender the client writes under, where those show.
    for (const std::string& sender : kReservedSenders) {
        if (const char* where = drawnAlike(shown, sender, text, zk::NameDrawing::kAlikePixels, true))
            forged(where, name, shown, sender);
    }
}

// A name that shows as written, whatever the fonts (plain), is no look-alike
// of Latin in another script, is like no sender the client writes under
// (by keys, or drawn near one where those show) and is drawn whole: alone
// in the world it shows without its number.
void checkPlainAlone(const std::string& name)
{
    const std::string shown = zk::shownName(name);
    if (!zk::PlainName::plain(shown) || shown.size() > zk::ShownNames::kMaxNameBytes ||
        zk::nameLooksLatinInAnotherScript(name) || !judge()->drawnWhole(judge()->pictures(shown)))
        return;
    const zk::NameKeys keys = zk::nameKeys(name);
    for (const std::string& sender : kReservedSenders) {
        if (zk::keysAlike(keys, zk::nameKeys(sender)) || drawnAlike(shown, sender, "", kClearOfSenders, true))
            return;
    }
    zk::ShownNames names;
    names.enterWorld(kStrangerSession, kStranger, name);
    const std::string alone = names.inWorld(kStrangerSession, name);
    if (alone != shown) {
        LOG_ERROR("A plain name numbered alone: %s shows as %s", zk::escapeString(name).c_str(),
                  zk::escapeString(alone).c_str());
        std::abort();
    }
}

// A world's console line under the name, and one under a world of that
// name, and an object's line: a plain run first; the console line's first
// row as checkFirstRow checks it.
void checkConsoleLine(const std::string& name)
{
    const std::string sender = zk::consoleSender(name, kWorldName, std::nullopt);
    const std::string consoleName = zk::consoleName(name, kWorldName);
    if (!firstRunPlain(sender) || !sender.starts_with(consoleName + " "))
        forged("a console line", name, sender, "the client's own senders");
    // The input as a world's name, its console line nameless or named with
    // a mark alone, and as an object's name.
    for (const char* marks : {"", "\u200B"}) {
        const std::string world = zk::consoleSender(marks, name, std::nullopt);
        if (!firstRunPlain(world))
            forged("a world's console line", name, world, "the client's own senders");
        checkFirstRow("a world's console line", name, world);
    }
    const std::string object = zk::withPlainStart(zk::shownName(name));
    if (!firstRunPlain(object))
        forged("an object's line", name, object, "the client's own senders");
    checkFirstRow("an object's line", name, object + " " + zk::badge("(object)"));
    checkFirstRow("a console line", name, sender);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zk::setNameDrawing(judge());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The corpus runner calls no initializer.
    if (!zk::nameDrawing())
        LLVMFuzzerInitialize(nullptr, nullptr);
    if (size > kMaxInput)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string name(input.substr(0, split));
    const std::string text = split == std::string_view::npos ? std::string() : zk::oneLineText(input.substr(split + 1));
    checkAmong(name, text, false);
    checkAmong(name, text, true);
    checkPlainAlone(name);
    checkConsoleLine(name);
    return 0;
}
