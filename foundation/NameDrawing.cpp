/*
 * Draws names with Pango and Cairo in a list of fonts, to find characters that leave nothing to
 * see and names whose pictures look the same. NameDrawing filters and cuts its input and passes it
 * to Fonts, which keeps one context, one layout and one table of findings per font behind a single
 * lock. The comparisons work on finished pictures alone and need no lock. One drawing can be
 * installed for the whole process, and is handed out as a shared pointer so that it outlives its
 * replacement while in use.
 */
#include "foundation/NameDrawing.h"

#include "foundation/Log.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zk {
namespace {

// Deleters for the C objects of Pango and Cairo, so that an early return releases them too.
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
// With the rows below, this bounds a picture to 4096 x 1024 bytes, 4 MiB.
constexpr int kMaxColumns = 4096;
constexpr int kMaxRows = 1024;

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
bool inkMostlyOutside(const PangoRectangle& ink, const PangoRectangle& logical)
{
    const long inkStart = ink.x, inkEnd = static_cast<long>(ink.x) + ink.width;
    const long boxStart = logical.x, boxEnd = static_cast<long>(logical.x) + logical.width;
    // A box from 0 to 10 and ink from -6 to 2 share 2 units; twice that is less than the ink's 8,
    // so the ink is mostly outside. Exactly half inside still counts as inside, and a box without
    // width shares nothing.
    const long inside = std::max(0L, std::min(inkEnd, boxEnd) - std::max(inkStart, boxStart));
    return inside * 2 < ink.width;
}

std::string utf8Of(char32_t c)
{
    // Six bytes are the most GLib writes for a character. It adds no final zero, so the returned
    // length sets the string's size.
    gchar bytes[6];
    return std::string(bytes, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), bytes)));
}

// The name as valid UTF-8 of at most kMaxDrawnBytes, cut at a character.
std::string drawnText(std::string_view name)
{
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())), &g_free);
    // The cut comes after the repair because the repair can lengthen the text: an invalid byte
    // becomes U+FFFD, which takes three.
    std::string text = valid ? std::string(valid.get()) : std::string();
    if (text.size() > kMaxDrawnBytes) {
        std::size_t end = kMaxDrawnBytes;
        // Steps back over continuation bytes (10xxxxxx). If a three-byte character starts at 1023,
        // byte 1024 is its second, so the end moves to 1023 and the whole character is dropped.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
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
        // Not measured yet; the constructor fills the tables with this.
        Unknown,
        Inside,  // ink, most of it within the character's box
        Outside, // ink, most of it outside the character's box
        None,    // no ink
    };

public:
    explicit Fonts(std::vector<NameFont> list) : list_(std::move(list)), map_(pango_cairo_font_map_new())
    {
        // Goes over the member: the parameter has been moved from by now.
        for (const NameFont& font : list_) {
            Face face;
            face.context.reset(pango_font_map_create_context(map_.get()));
            pango_cairo_context_set_resolution(face.context.get(), font.dpi);
            const Options options(cairo_font_options_create());
            cairo_font_options_set_antialias(options.get(), cairoAntialias(font.antialias));
            cairo_font_options_set_hint_style(options.get(), cairoHinting(font.hinting));
            cairo_font_options_set_hint_metrics(options.get(), cairoHintMetrics(font.hintMetrics));
            // Pango copies both the options and the description below, so the local owners may
            // free theirs. Both are set before the layout is made, which then needs no notice of a
            // changed context.
            pango_cairo_context_set_font_options(face.context.get(), options.get());
            const Description description(pango_font_description_from_string(font.description.c_str()));
            pango_context_set_font_description(face.context.get(), description.get());
            face.layout.reset(pango_layout_new(face.context.get()));
            // Line breaks in a name do not start a new line, so the picture stays one line high.
            pango_layout_set_single_paragraph_mode(face.layout.get(), TRUE);
            // One byte for each code point, 1,114,112 per font, so a finding is a plain index
            // away. Characters beyond kLastCodePoint must be kept out by the caller.
            face.ink.assign(kLastCodePoint + 1, Ink::Unknown);
            faces_.push_back(std::move(face));
        }
    }

    // Needs no lock, as the list does not change after construction.
    const std::vector<NameFont>& list() const { return list_; }

    // One font that shows nothing is enough for true. Ink outside the box counts as seen only
    // after a base, the character it is drawn over.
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

    NamePictures pictures(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        NamePictures out;
        out.reserve(faces_.size());
        // Pictures keep the order of the font list; alike() relies on it to pair those of the same
        // font.
        for (Face& face : faces_)
            out.push_back(picture(face, text));
        return out;
    }

private:
    struct Face {
        Context context;
        // One layout reused for every character and name.
        Layout layout;
        std::vector<Ink> ink; // by code point
    };

    // Measures a character on first request and remembers the answer in the face's table. It
    // changes the shared layout's text, so the caller must hold mutex_.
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

    // Draws the text into a grey picture just large enough for both its ink and its logical box.
    // The caller must hold mutex_, and nothing may rely on the text the layout held before.
    static NamePicture picture(Face& face, const std::string& text)
    {
        PangoLayout* layout = face.layout.get();
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        PangoRectangle ink{};
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        // Empty ink is left out, as its position says nothing. With a box from 0 to 50 and ink
        // from -2 to 53, left is -2 and right 53, which gives 55 columns and an originX of 2.
        const int left = ink.width > 0 ? std::min(ink.x, logical.x) : logical.x;
        const int top = ink.height > 0 ? std::min(ink.y, logical.y) : logical.y;
        const int right = ink.width > 0 ? std::max(ink.x + ink.width, logical.x + logical.width)
                                        : logical.x + logical.width;
        const int bottom = ink.height > 0 ? std::max(ink.y + ink.height, logical.y + logical.height)
                                          : logical.y + logical.height;
        NamePicture picture;
        picture.width = logical.width;
        // Too large a picture loses its right and lower part; the width above stays that of the
        // whole text.
        picture.columns = std::clamp(right - left, 0, kMaxColumns);
        picture.rows = std::clamp(bottom - top, 0, kMaxRows);
        picture.originX = -left;
        // The baseline comes in Pango units from the top of the layout: 14336 / 1024 is 14 pixels,
        // and with a top of -1 the origin lies in row 15.
        picture.originY = pango_layout_get_baseline(layout) / PANGO_SCALE - top;
        if (picture.columns == 0 || picture.rows == 0)
            return picture;
        const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, picture.columns, picture.rows));
        const Cairo cr(cairo_create(surface.get()));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            LOG_WARNING("Names: no picture of a name (%s)", cairo_status_to_string(cairo_status(cr.get())));
            return picture;
        }
        // The surface stores only alpha, so the colour is irrelevant; full opacity makes a pixel's
        // value its coverage, 0 to 255.
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
        // Shifts the layout so that its leftmost and topmost pixel falls on (0, 0), with
        // overhanging ink inside the surface.
        cairo_move_to(cr.get(), -left, -top);
        pango_cairo_show_layout(cr.get(), layout);
        // Cairo may hold back drawing; it must be finished before the pixels are read directly.
        cairo_surface_flush(surface.get());
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        picture.grey.resize(static_cast<std::size_t>(picture.columns) * static_cast<std::size_t>(picture.rows));
        // Cairo pads its rows (55 columns may take 56 bytes), while grey has none, so rows are
        // copied one at a time.
        for (int row = 0; row < picture.rows; ++row)
            std::memcpy(picture.grey.data() + static_cast<std::size_t>(row) * picture.columns,
                        data + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(picture.columns));
        return picture;
    }

    // Guards the layouts and ink tables in faces_, which even the const methods of NameDrawing
    // change.
    std::mutex mutex_;
    std::vector<NameFont> list_;
    FontMap map_;
    std::vector<Face> faces_;
};

NameDrawing::NameDrawing(std::vector<NameFont> fonts) : fonts_(std::make_unique<Fonts>(std::move(fonts))) {}

// Defined here because destroying the unique_ptr needs the complete Fonts.
NameDrawing::~NameDrawing() = default;

const std::vector<NameFont>& NameDrawing::fonts() const
{
    return fonts_->list();
}

bool NameDrawing::drawsNothing(char32_t c, bool afterBase) const
{
    // The range check also protects the table index in inkOf, and surrogates are not characters of
    // their own. White space has no ink by nature and is not reported as unseen.
    if (c <= kLastAscii || c > kLastCodePoint || (c >= 0xD800 && c <= 0xDFFF) ||
        u_isUWhiteSpace(static_cast<UChar32>(c)))
        return false;
    return fonts_->drawsNothing(c, afterBase);
}

// Adds to the marks already in marked and clears none. The three vectors must be as long as the
// name; asItIs exempts a character, and between picks the joiners, judged by their neighbours
// instead of by ink. In a letter, a joiner and an unseen character, the first pass marks the last,
// the second the joiner, and the third finds nothing and ends the loop.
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
                // A joiner at either end has nothing to join. The end tests come first, so the
                // neighbour is not read outside the vector.
                mark = i == 0 || marked[i - 1] || i + 1 == name.size() || marked[i + 1];
            } else {
                // A marked character or white space is no base: a combining mark after it has
                // nothing to sit on.
                const bool afterBase = i > 0 && !marked[i - 1] && !u_isUWhiteSpace(static_cast<UChar32>(name[i - 1]));
                mark = drawsNothing(name[i], afterBase);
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

// Counts the pixels whose grey differs by more than kAlikeGrey, or returns -1 when the widths
// alone are too far apart. Counting stops once past the limit, so a result above it means "too
// many" and is not the full number.
int NameDrawing::difference(const NamePicture& a, const NamePicture& b, int limit)
{
    if (std::abs(a.width - b.width) > kAlikeWidth)
        return -1;
    // Both laid with their origins (on the baseline) at (0, 0).
    const int left = std::min(-a.originX, -b.originX);
    const int right = std::max(a.columns - a.originX, b.columns - b.originX);
    const int top = std::min(-a.originY, -b.originY);
    const int bottom = std::max(a.rows - a.originY, b.rows - b.originY);
    const auto at = [](const NamePicture& p, int x, int y) -> int {
        const int column = x + p.originX, row = y + p.originY;
        // Beyond its edges a picture is blank, so ink only the other one has there counts as a
        // difference.
        if (column < 0 || column >= p.columns || row < 0 || row >= p.rows)
            return 0;
        return p.grey[static_cast<std::size_t>(row) * static_cast<std::size_t>(p.columns) + column];
    };
    // Column by column from the left: two different names part at their
    // first different letter, and the count passes the limit soon after.
    int count = 0;
    for (int x = left; x < right; ++x) {
        for (int y = top; y < bottom; ++y) {
            if (std::abs(at(a, x, y) - at(b, x, y)) > kAlikeGrey && ++count > limit)
                return count;
        }
    }
    return count;
}

bool NameDrawing::alike(const NamePicture& a, const NamePicture& b)
{
    const int count = difference(a, b, kAlikePixels);
    // Both ways to fail are caught: -1 for the widths, kAlikePixels + 1 for a count that was
    // stopped.
    return count >= 0 && count <= kAlikePixels;
}

// Looking alike in one font is enough. Pictures are paired by index, so both sets must come from
// the same font list; pictures without a partner are ignored, and an empty set is like nothing.
bool NameDrawing::alike(const NamePictures& a, const NamePictures& b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (alike(a[i], b[i]))
            return true;
    }
    return false;
}

namespace {

std::mutex& installedMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Null until a drawing is set. The reference may be used only while installedMutex() is held.
std::shared_ptr<const NameDrawing>& installed()
{
    static std::shared_ptr<const NameDrawing> drawing;
    return drawing;
}

} // namespace

// Threads that already fetched the former drawing keep it alive through their own pointers.
void setNameDrawing(std::shared_ptr<const NameDrawing> drawing)
{
    std::lock_guard lock(installedMutex());
    installed() = std::move(drawing);
}

std::shared_ptr<const NameDrawing> nameDrawing()
{
    // The pointer is copied under the lock, as another thread may be replacing it; the caller then
    // uses its copy without the lock.
    std::lock_guard lock(installedMutex());
    return installed();
}

} // namespace zk
