#include "foundation/names/NameDrawing.h"

#include "foundation/Log.h"

#include <cairo.h>
#include <glib.h>
#include <hb-ot.h>
#include <pango/pangocairo.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zk {
namespace {

struct DescriptionCloser {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
struct OptionsCloser {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};
struct SurfaceCloser {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoCloser {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

using Description = std::unique_ptr<PangoFontDescription, DescriptionCloser>;
using Options = std::unique_ptr<cairo_font_options_t, OptionsCloser>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using Cairo = std::unique_ptr<cairo_t, CairoCloser>;

constexpr char32_t kLastCodePoint = 0x10FFFF;
// ASCII is never the fonts' to judge: the text of a mark is ASCII, and
// its controls are Unicode's rules'.
constexpr char32_t kLastAscii = 0x7F;
// A name longer than this is drawn only this far: shown names are cut well
// before it, and a picture of a hostile name stays small.
constexpr std::size_t kMaxDrawnBytes = 1024;
// What a mark is tried on: a Latin letter, and a sign a name may use to
// spell the client's own forms.
constexpr std::string_view kMarkBases[] = {"a", "("};
// A mark that changes no more pixels of its base than this adds nothing a
// reader sees (the dagesh: one pixel inside an "a"); the smallest accents
// (a dot below) change four.
constexpr int kUnseenMarkPixels = 1;
constexpr int kMaxColumns = 4096;
constexpr int kMaxRows = 1024;
// Cairo's pixels: premultiplied, alpha in the top byte, then red, green
// and blue (native words).
constexpr int kAlphaShift = 24;
constexpr int kGreenShift = 8;
constexpr std::uint32_t kColourBits = 0x00FFFFFFu;

// A Cairo word (alpha, red, green, blue from the top) as a picture's
// colour word: red, green, blue from the low byte up, the cover on top.
std::uint32_t cairoToRgb(std::uint32_t pixel)
{
    return (pixel & 0xFF000000u) | ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16);
}

cairo_antialias_t cairoAntialias(NameFont::Antialias antialias)
{
    switch (antialias) {
    case NameFont::Antialias::Off:
        return CAIRO_ANTIALIAS_NONE;
    case NameFont::Antialias::Grey:
        return CAIRO_ANTIALIAS_GRAY;
    default:
        return CAIRO_ANTIALIAS_DEFAULT;
    }
}

cairo_hint_style_t cairoHinting(NameFont::Hinting hinting)
{
    switch (hinting) {
    case NameFont::Hinting::Off:
        return CAIRO_HINT_STYLE_NONE;
    case NameFont::Hinting::Slight:
        return CAIRO_HINT_STYLE_SLIGHT;
    case NameFont::Hinting::Medium:
        return CAIRO_HINT_STYLE_MEDIUM;
    case NameFont::Hinting::Full:
        return CAIRO_HINT_STYLE_FULL;
    default:
        return CAIRO_HINT_STYLE_DEFAULT;
    }
}

cairo_hint_metrics_t cairoHintMetrics(NameFont::HintMetrics metrics)
{
    switch (metrics) {
    case NameFont::HintMetrics::Off:
        return CAIRO_HINT_METRICS_OFF;
    case NameFont::HintMetrics::On:
        return CAIRO_HINT_METRICS_ON;
    default:
        return CAIRO_HINT_METRICS_DEFAULT;
    }
}

// Most of the ink (horizontally) lies outside the logical box: a mark with
// no width of its own, drawn over the character before it. Ordinary
// letters overhang their box by a little at most.
// A mark of a script of its own (a Hebrew point, not an accent every
// script shares) on a character of another script: the font may have no
// place for it there.
bool foreignMark(char32_t base, char32_t mark)
{
    if ((U_GET_GC_MASK(static_cast<UChar32>(mark)) & U_GC_M_MASK) == 0)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode markScript = uscript_getScript(static_cast<UChar32>(mark), &status);
    const UScriptCode baseScript = uscript_getScript(static_cast<UChar32>(base), &status);
    return U_SUCCESS(status) && markScript != USCRIPT_INHERITED && markScript != USCRIPT_COMMON &&
           !uscript_hasScript(static_cast<UChar32>(base), markScript) && baseScript != markScript;
}

bool inkMostlyOutside(const PangoRectangle& ink, const PangoRectangle& logical)
{
    const long inkStart = ink.x, inkEnd = static_cast<long>(ink.x) + ink.width;
    const long boxStart = logical.x, boxEnd = static_cast<long>(logical.x) + logical.width;
    const long inside = std::max(0L, std::min(inkEnd, boxEnd) - std::max(inkStart, boxStart));
    return inside * 2 < ink.width;
}

std::string utf8Of(char32_t c)
{
    gchar bytes[6];
    return std::string(bytes, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), bytes)));
}

// The name as valid UTF-8 of at most kMaxDrawnBytes, cut at a character.
std::string drawnText(std::string_view name)
{
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())), &g_free);
    std::string text = valid ? std::string(valid.get()) : std::string();
    if (text.size() > kMaxDrawnBytes) {
        std::size_t end = kMaxDrawnBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

// Whether a font of the layout's runs has colour glyphs (bitmaps, layers
// or pictures of their own), which draw in their own colours.
bool drawsInColour(PangoLayout* layout)
{
    const std::unique_ptr<PangoLayoutIter, decltype(&pango_layout_iter_free)> runs(pango_layout_get_iter(layout),
                                                                                   &pango_layout_iter_free);
    do {
        const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(runs.get());
        if (!run || !run->item || !run->item->analysis.font)
            continue;
        hb_font_t* font = pango_font_get_hb_font(run->item->analysis.font);
        hb_face_t* face = font ? hb_font_get_face(font) : nullptr;
        if (face && (hb_ot_color_has_png(face) || hb_ot_color_has_layers(face) || hb_ot_color_has_svg(face)))
            return true;
    } while (pango_layout_iter_next_run(runs.get()));
    return false;
}

// Each font in black text on white, as one place.
std::vector<NamePlace> blackOnWhite(std::vector<NameFont> fonts)
{
    std::vector<NamePlace> places;
    for (NameFont& font : fonts)
        places.push_back({font.description, std::move(font), NameColours{}, true});
    return places;
}

} // namespace

// Pango's objects for each font and what was found of each character;
// every use holds the lock (Pango's objects are not thread-safe).
class NameDrawing::Fonts {
    // Named here, not in an anonymous namespace: the members' types.
    struct ObjectCloser {
        void operator()(gpointer object) const { g_object_unref(object); }
    };
    using FontMap = std::unique_ptr<PangoFontMap, ObjectCloser>;
    using Context = std::unique_ptr<PangoContext, ObjectCloser>;
    using Layout = std::unique_ptr<PangoLayout, ObjectCloser>;

    // What one character draws in one font, found once.
    enum class Ink : std::uint8_t {
        Unknown,
        Inside,  // ink, most of it within the character's box
        Outside, // ink, most of it outside the character's box
        None,    // no ink
    };

public:
    explicit Fonts(std::vector<NamePlace> places) : places_(std::move(places)), map_(pango_cairo_font_map_new())
    {
        // A face for each font, with the colours of every place that
        // draws it.
        std::vector<NameTints> tints;
        for (const NamePlace& place : places_) {
            const auto at = static_cast<std::size_t>(std::find(list_.begin(), list_.end(), place.font) - list_.begin());
            if (at == list_.size()) {
                list_.push_back(place.font);
                tints.emplace_back();
            }
            // Places of one font and colours are one; the client's
            // senders show there if they show in any of them.
            std::vector<NameColours>& colours = tints[at].places;
            const auto same = static_cast<std::size_t>(std::find(colours.begin(), colours.end(), place.colours) -
                                                       colours.begin());
            if (same == colours.size()) {
                colours.push_back(place.colours);
                tints[at].clientSenders.push_back(place.showsClientSenders);
            } else if (place.showsClientSenders) {
                tints[at].clientSenders[same] = true;
            }
        }
        for (NameTints& face : tints)
            face.faintest = static_cast<std::size_t>(std::min_element(face.places.begin(), face.places.end(),
                                                                      [](const NameColours& a, const NameColours& b) {
                                                                          return a.contrast() < b.contrast();
                                                                      }) -
                                                     face.places.begin());
        for (std::size_t index = 0; index < list_.size(); ++index) {
            const NameFont& font = list_[index];
            Face face;
            face.context.reset(pango_font_map_create_context(map_.get()));
            pango_cairo_context_set_resolution(face.context.get(), font.dpi);
            const Options options(cairo_font_options_create());
            cairo_font_options_set_antialias(options.get(), cairoAntialias(font.antialias));
            cairo_font_options_set_hint_style(options.get(), cairoHinting(font.hinting));
            cairo_font_options_set_hint_metrics(options.get(), cairoHintMetrics(font.hintMetrics));
            pango_cairo_context_set_font_options(face.context.get(), options.get());
            const Description description(pango_font_description_from_string(font.description.c_str()));
            pango_context_set_font_description(face.context.get(), description.get());
            face.before = font.before;
            face.after = font.after;
            face.layout.reset(pango_layout_new(face.context.get()));
            if (font.tabStop > 0) {
                const std::unique_ptr<PangoTabArray, decltype(&pango_tab_array_free)> tabs(
                    pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, font.tabStop), &pango_tab_array_free);
                pango_layout_set_tabs(face.layout.get(), tabs.get());
            }
            pango_layout_set_single_paragraph_mode(face.layout.get(), TRUE);
            face.ink.assign(kLastCodePoint + 1, Ink::Unknown);
            face.onBases.assign(kLastCodePoint + 1, Ink::Unknown);
            face.tints = std::make_shared<const NameTints>(std::move(tints[index]));
            faces_.push_back(std::move(face));
        }
    }

    const std::vector<NameFont>& list() const { return list_; }
    const std::vector<NamePlace>& places() const { return places_; }

    bool drawsNothing(char32_t c, bool afterBase)
    {
        std::lock_guard lock(mutex_);
        for (Face& face : faces_) {
            const Ink ink = inkOf(face, c);
            if (ink == Ink::None || (!afterBase && ink == Ink::Outside))
                return true;
        }
        return false;
    }

    bool markUnseenOnBases(char32_t c)
    {
        std::lock_guard lock(mutex_);
        return std::any_of(faces_.begin(), faces_.end(), [c](Face& face) { return unseenOnBases(face, c); });
    }

    // The text's width in each face, as its picture would have it.
    std::vector<int> widths(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        std::vector<int> out;
        out.reserve(faces_.size());
        for (Face& face : faces_) {
            const std::string drawn = face.before + text + face.after;
            pango_layout_set_text(face.layout.get(), drawn.data(), static_cast<int>(drawn.size()));
            PangoRectangle logical{};
            pango_layout_get_pixel_extents(face.layout.get(), nullptr, &logical);
            out.push_back(logical.width);
        }
        return out;
    }

    NamePictures pictures(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        NamePictures out;
        out.reserve(faces_.size());
        for (Face& face : faces_)
            out.push_back(picture(face, face.before + text + face.after));
        return out;
    }

private:
    struct Face {
        Context context;
        // One layout reused for every character and name.
        Layout layout;
        std::string before;       // NameFont::before
        std::string after;        // NameFont::after
        std::vector<Ink> ink;     // by code point
        std::vector<Ink> onBases; // by code point, for marks: None or Inside
        std::shared_ptr<const NameTints> tints;
    };

    static Ink inkOf(Face& face, char32_t c)
    {
        Ink& known = face.ink[c];
        if (known != Ink::Unknown)
            return known;
        const std::string text = utf8Of(c);
        pango_layout_set_text(face.layout.get(), text.data(), static_cast<int>(text.size()));
        PangoRectangle ink{};
        PangoRectangle logical{};
        pango_layout_get_extents(face.layout.get(), &ink, &logical);
        if (ink.width <= 0 || ink.height <= 0)
            known = Ink::None;
        else
            known = inkMostlyOutside(ink, logical) ? Ink::Outside : Ink::Inside;
        return known;
    }

    // Whether the mark, standing on a letter or a sign, changes no pixel a
    // reader sees (at most kUnseenMarkPixels): a font may place a mark of one script inside a letter
    // of another, or draw it as nothing there (the Hebrew dagesh after a
    // Latin letter or a parenthesis).
    static bool unseenOnBases(Face& face, char32_t c)
    {
        Ink& known = face.onBases[c];
        if (known != Ink::Unknown)
            return known == Ink::None;
        known = Ink::Inside;
        const std::string mark = utf8Of(c);
        for (const std::string_view base : kMarkBases) {
            const std::string alone(base);
            const int changed = NameDrawing::difference(picture(face, alone), picture(face, alone + mark), 1);
            if (changed >= 0 && changed <= kUnseenMarkPixels) {
                known = Ink::None;
                break;
            }
        }
        return known == Ink::None;
    }

    // The text drawn in the face, from where the place starts drawing it
    // (the left of its line). A text in a font with colour glyphs is drawn
    // twice, its text black and white, to tell the text's cover from the
    // glyphs' own colours.
    static NamePicture picture(Face& face, const std::string& text)
    {
        PangoLayout* layout = face.layout.get();
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        PangoRectangle ink{};
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        const int left = ink.width > 0 ? std::min(ink.x, logical.x) : logical.x;
        const int top = ink.height > 0 ? std::min(ink.y, logical.y) : logical.y;
        const int right = ink.width > 0 ? std::max(ink.x + ink.width, logical.x + logical.width)
                                        : logical.x + logical.width;
        const int bottom = ink.height > 0 ? std::max(ink.y + ink.height, logical.y + logical.height)
                                          : logical.y + logical.height;
        NamePicture picture;
        picture.tints = face.tints;
        picture.width = logical.width;
        picture.columns = std::clamp(right - left, 0, kMaxColumns);
        picture.rows = std::clamp(bottom - top, 0, kMaxRows);
        picture.originX = logical.x - left;
        picture.originY = pango_layout_get_baseline(layout) / PANGO_SCALE - top;
        if (picture.columns == 0 || picture.rows == 0)
            return picture;
        const bool mayHaveColour = drawsInColour(layout);
        const Surface black = drawn(layout, picture, left, top, 0.0);
        const Surface white = mayHaveColour ? drawn(layout, picture, left, top, 1.0) : nullptr;
        if (!black || (mayHaveColour && !white)) {
            picture.columns = picture.rows = 0;
            return picture;
        }
        const auto line = [](cairo_surface_t* surface, int row) {
            return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                          static_cast<std::size_t>(row) *
                                                              cairo_image_surface_get_stride(surface));
        };
        // Kept within the box of what was drawn: a crowd's pictures are many,
        // and the blank about the ink (the line's height, the chat's tab)
        // counts nothing in a compare.
        int first = picture.rows, last = -1, inkStart = picture.columns, inkEnd = 0;
        for (int row = 0; row < picture.rows; ++row) {
            const std::uint32_t* pixels = line(black.get(), row);
            int left = 0, right = picture.columns;
            while (left < right && pixels[left] == 0)
                ++left;
            if (left == right)
                continue;
            while (pixels[right - 1] == 0)
                --right;
            first = std::min(first, row);
            last = row;
            inkStart = std::min(inkStart, left);
            inkEnd = std::max(inkEnd, right);
        }
        if (last < 0) {
            picture.columns = picture.rows = 0;
            return picture;
        }
        picture.originX -= inkStart;
        picture.originY -= first;
        picture.columns = inkEnd - inkStart;
        picture.rows = last - first + 1;
        const std::size_t count = static_cast<std::size_t>(picture.columns) * static_cast<std::size_t>(picture.rows);
        picture.text.reserve(count);
        bool colour = false;
        if (white)
            picture.colour.reserve(count);
        for (int row = first; row <= last; ++row) {
            const std::uint32_t* onBlack = line(black.get(), row) + inkStart;
            const std::uint32_t* onWhite = white ? line(white.get(), row) + inkStart : nullptr;
            for (int column = 0; column < picture.columns; ++column) {
                const std::uint32_t pixel = onBlack[column];
                const auto alpha = static_cast<int>(pixel >> kAlphaShift);
                if (!onWhite) {
                    picture.text.push_back(static_cast<std::uint8_t>(alpha));
                    continue;
                }
                // Black text adds to the alpha alone, white text to every
                // channel as much: the text's cover is what white added.
                const int cover = std::clamp(static_cast<int>((onWhite[column] >> kGreenShift) & 0xFF) -
                                                 static_cast<int>((pixel >> kGreenShift) & 0xFF),
                                             0, alpha);
                picture.text.push_back(static_cast<std::uint8_t>(cover));
                const std::uint32_t own = (pixel & kColourBits) | static_cast<std::uint32_t>(alpha - cover)
                                                                      << NamePicture::kCoverShift;
                picture.colour.push_back(cairoToRgb(own));
                colour = colour || own != 0;
            }
        }
        if (!colour)
            picture.colour = {};
        return picture;
    }

    // The layout drawn on nothing in a grey of `level`, as big as the
    // picture's box; null when Cairo could not.
    static Surface drawn(PangoLayout* layout, const NamePicture& picture, int left, int top, double level)
    {
        Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.columns, picture.rows));
        const Cairo cr(cairo_create(surface.get()));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            LOG_WARNING("Names: no picture of a name (%s)", cairo_status_to_string(cairo_status(cr.get())));
            return nullptr;
        }
        cairo_set_source_rgba(cr.get(), level, level, level, 1);
        cairo_move_to(cr.get(), -left, -top);
        pango_cairo_show_layout(cr.get(), layout);
        cairo_surface_flush(surface.get());
        return surface;
    }

    std::mutex mutex_;
    std::vector<NamePlace> places_;
    std::vector<NameFont> list_;
    FontMap map_;
    std::vector<Face> faces_;
};

NameDrawing::NameDrawing(std::vector<NamePlace> places) : fonts_(std::make_unique<Fonts>(std::move(places))) {}

NameDrawing::NameDrawing(std::vector<NameFont> fonts) : NameDrawing(blackOnWhite(std::move(fonts))) {}

NameDrawing::~NameDrawing() = default;

const std::vector<NameFont>& NameDrawing::fonts() const
{
    return fonts_->list();
}

const std::vector<NamePlace>& NameDrawing::places() const
{
    return fonts_->places();
}

bool NameDrawing::drawnWhole(const NamePictures& pictures) const
{
    const std::vector<NameFont>& list = fonts();
    for (std::size_t i = 0; i < std::min(list.size(), pictures.size()); ++i) {
        if (list[i].maxWidth > 0 && pictures[i].width + kWholeSlack > list[i].maxWidth)
            return false;
    }
    return true;
}

bool NameDrawing::drawnWhole(std::string_view shown) const
{
    const std::vector<NameFont>& list = fonts();
    // Only the fonts that bound a name's width draw it.
    if (std::none_of(list.begin(), list.end(), [](const NameFont& font) { return font.maxWidth > 0; }))
        return true;
    const std::vector<int> widths = fonts_->widths(drawnText(shown));
    for (std::size_t i = 0; i < std::min(list.size(), widths.size()); ++i) {
        if (list[i].maxWidth > 0 && widths[i] + kWholeSlack > list[i].maxWidth)
            return false;
    }
    return true;
}

bool NameDrawing::drawsNothing(char32_t c, bool afterBase) const
{
    if (c <= kLastAscii || c > kLastCodePoint || (c >= 0xD800 && c <= 0xDFFF) ||
        u_isUWhiteSpace(static_cast<UChar32>(c)))
        return false;
    return fonts_->drawsNothing(c, afterBase);
}

void NameDrawing::markUnseen(const std::u32string& name, const std::vector<bool>& asItIs,
                             const std::vector<bool>& between, std::vector<bool>& marked) const
{
    // A mark makes what follows it stand alone, and a joiner goes with a
    // marked neighbour on either side: again until nothing more is marked.
    for (bool more = true; more;) {
        more = false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (marked[i] || asItIs[i])
                continue;
            bool mark = false;
            if (between[i]) {
                mark = i == 0 || marked[i - 1] || i + 1 == name.size() || marked[i + 1];
            } else {
                const bool afterBase = i > 0 && !marked[i - 1] && !u_isUWhiteSpace(static_cast<UChar32>(name[i - 1]));
                mark = drawsNothing(name[i], afterBase) ||
                       (afterBase && foreignMark(name[i - 1], name[i]) && fonts_->markUnseenOnBases(name[i]));
            }
            if (mark) {
                marked[i] = true;
                more = true;
            }
        }
    }
}

NamePictures NameDrawing::pictures(std::string_view name) const
{
    return fonts_->pictures(drawnText(name));
}

int NameDrawing::difference(const NamePicture& a, const NamePicture& b, int limit, std::size_t place)
{
    const std::vector<NameColours>& places = a.places();
    if (place >= places.size())
        return 0;
    const NameColours& colours = places[place];
    const int contrast = colours.contrast();
    const bool textOnly = !a.hasColour() && !b.hasColour();
    // Both laid from where the place starts drawing them.
    const int left = std::min(-a.originX, -b.originX);
    const int right = std::max(a.columns - a.originX, b.columns - b.originX);
    const int top = std::min(-a.originY, -b.originY);
    const int bottom = std::max(a.rows - a.originY, b.rows - b.originY);
    // Where a picture's pixel at (x, y) from the origin stands in its
    // planes; -1 outside them (blank).
    const bool wholeA = a.complete(), wholeB = b.complete();
    const auto at = [&](const NamePicture& p, int x, int y) -> long {
        const int column = x + p.originX, row = y + p.originY;
        if (column < 0 || column >= p.columns || row < 0 || row >= p.rows || !(&p == &a ? wholeA : wholeB))
            return -1;
        return static_cast<long>(row) * p.columns + column;
    };
    const auto differs = [&](long i, long j) {
        if (textOnly) {
            const int coverA = i < 0 ? 0 : a.text[static_cast<std::size_t>(i)];
            const int coverB = j < 0 ? 0 : b.text[static_cast<std::size_t>(j)];
            return std::abs(coverA - coverB) * contrast > kAlikeShade;
        }
        const NameShade p = i < 0 ? NameShade{} : shadeOf(a, static_cast<std::size_t>(i), colours);
        const NameShade q = j < 0 ? NameShade{} : shadeOf(b, static_cast<std::size_t>(j), colours);
        return std::abs(p.red - q.red) > kAlikeShade || std::abs(p.green - q.green) > kAlikeShade ||
               std::abs(p.blue - q.blue) > kAlikeShade;
    };
    // Column by column from the left: two different names part at their
    // first different letter, and the count passes the limit soon after.
    int count = 0;
    if (textOnly && wholeA && wholeB) {
        // Covers apart by more than this differ there.
        const int apart = contrast > 0 ? kAlikeShade / contrast : 255;
        const auto coverAt = [](const NamePicture& p, int x, int y) {
            const int column = x + p.originX, row = y + p.originY;
            return column < 0 || column >= p.columns || row < 0 || row >= p.rows
                       ? 0
                       : static_cast<int>(p.text[static_cast<std::size_t>(row) * p.columns + column]);
        };
        for (int x = left; x < right; ++x)
            for (int y = top; y < bottom; ++y)
                if (std::abs(coverAt(a, x, y) - coverAt(b, x, y)) > apart && ++count > limit)
                    return count;
        return count;
    }
    for (int x = left; x < right; ++x) {
        for (int y = top; y < bottom; ++y) {
            const long i = at(a, x, y), j = at(b, x, y);
            if ((i >= 0 || j >= 0) && differs(i, j) && ++count > limit)
                return count;
        }
    }
    return count;
}

int NameDrawing::difference(const NamePicture& a, const NamePicture& b, int limit)
{
    if (!a.hasColour() && !b.hasColour())
        return difference(a, b, limit, a.faintest());
    int fewest = limit + 1;
    for (std::size_t place = 0; place < a.places().size(); ++place)
        fewest = std::min(fewest, difference(a, b, limit, place));
    return fewest;
}

bool NameDrawing::alike(const NamePicture& a, const NamePicture& b, int pixels)
{
    return difference(a, b, pixels) <= pixels;
}

bool NameDrawing::alike(const NamePictures& a, const NamePictures& b, int pixels)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (alike(a[i], b[i], pixels))
            return true;
    }
    return false;
}

bool NameDrawing::alikeWhereClientSendersShow(const NamePictures& a, const NamePictures& b, int pixels)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        for (std::size_t place = 0; place < a[i].places().size(); ++place) {
            if (a[i].showsClientSenders(place) && difference(a[i], b[i], pixels, place) <= pixels)
                return true;
        }
    }
    return false;
}

bool NamePicture::complete() const
{
    const std::size_t count = static_cast<std::size_t>(std::max(columns, 0)) *
                              static_cast<std::size_t>(std::max(rows, 0));
    return text.size() >= count && (colour.empty() || colour.size() >= count);
}

const std::vector<NameColours>& NamePicture::places() const
{
    static const std::vector<NameColours> blackOnWhite{NameColours{}};
    return tints && !tints->places.empty() ? tints->places : blackOnWhite;
}

bool NamePicture::showsClientSenders(std::size_t place) const
{
    if (!tints || tints->places.empty())
        return true;
    return place < tints->clientSenders.size() && tints->clientSenders[place];
}

NameShade shadeOf(const NamePicture& picture, std::size_t pixel, const NameColours& place)
{
    const int cover = pixel < picture.text.size() ? picture.text[pixel] : 0;
    const std::uint32_t own = pixel < picture.colour.size() ? picture.colour[pixel] : 0;
    const int ownCover = static_cast<int>(own >> NamePicture::kCoverShift);
    // G (1 - text - cover) + T text + colour, less G, in 255ths.
    const auto channel = [&](std::uint8_t text, std::uint8_t ground, int shift) {
        return cover * (text - ground) - ownCover * ground + 255 * static_cast<int>((own >> shift) & 0xFF);
    };
    return {channel(place.text.red, place.ground.red, 0), channel(place.text.green, place.ground.green, 8),
            channel(place.text.blue, place.ground.blue, 16)};
}

namespace {

std::mutex& installedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const NameDrawing>& installed()
{
    static std::shared_ptr<const NameDrawing> drawing;
    return drawing;
}

} // namespace

void setNameDrawing(std::shared_ptr<const NameDrawing> drawing)
{
    std::lock_guard lock(installedMutex());
    installed() = std::move(drawing);
}

std::shared_ptr<const NameDrawing> nameDrawing()
{
    std::lock_guard lock(installedMutex());
    return installed();
}

} // namespace zk
