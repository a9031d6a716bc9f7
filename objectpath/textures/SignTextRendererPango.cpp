#include "objectpath/textures/SignTextRendererPango.h"

#include "objectpath/textures/Unpremultiply.h"

#include "foundation/names/BadgeDrawing.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameRoom.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace zk::texture::platform {

namespace {

struct SurfaceCloser {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextCloser {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct LayoutCloser {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct FontCloser {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct OptionsCloser {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using Context = std::unique_ptr<cairo_t, ContextCloser>;
using Layout = std::unique_ptr<PangoLayout, LayoutCloser>;

// A shown text set into the layout: its plain text, its badges boxed.
void setShown(PangoLayout* layout, const std::string& shown)
{
    const zk::BadgedText drawn = zk::badgedText(shown);
    pango_layout_set_text(layout, drawn.plain.c_str(), static_cast<int>(drawn.plain.size()));
    pango_layout_set_attributes(layout, drawn.attributes.get());
}

double logicalWidth(PangoLayout* layout, const std::string& shown)
{
    setShown(layout, shown);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

// The shown name within maxWidth as the layout draws it: the name cut in
// its middle as every shown name is (zk::cutShown: a badge whole or gone
// into the cut mark), then its number whole.
std::string fittedName(PangoLayout* layout, const std::string& shown, double maxWidth)
{
    if (maxWidth <= 0 || logicalWidth(layout, shown) <= maxWidth)
        return shown;
    const zk::NameAndNumber parts = zk::nameAndNumber(shown);
    const std::string tail = parts.number.empty() ? std::string() : " " + std::string(parts.number);
    return zk::cutShown(parts.name, zk::CutAt::Middle,
                        [&](const std::string& name) { return logicalWidth(layout, name + tail) <= maxWidth; }) +
           tail;
}

// A layout of the text in the style on cr; null on failure.
Layout makeLayout(cairo_t* cr, const std::string& text, const SignTextStyle& style)
{
    Layout layout(pango_cairo_create_layout(cr));
    if (!layout)
        return nullptr;
    std::unique_ptr<cairo_font_options_t, OptionsCloser> options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), style.antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_metrics(options.get(),
                                        style.hintMetrics ? CAIRO_HINT_METRICS_ON : CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options.get());
    pango_layout_context_changed(layout.get());

    std::unique_ptr<PangoFontDescription, FontCloser> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), style.family.c_str());
    pango_font_description_set_absolute_size(font.get(), style.points * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    switch (style.alignment) {
    case 1:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
        break;
    case 2:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
        break;
    default:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
        break;
    }
    // Pango needs valid UTF-8; text from the world may not be.
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    if (style.shown)
        setShown(layout.get(), fittedName(layout.get(), valid, style.maxWidth));
    else
        pango_layout_set_text(layout.get(), valid, -1);
    g_free(valid);
    return layout;
}

// Cairo's native ARGB32 words to bytes red, green, blue, alpha in place,
// unpremultiplied when Straight (the choice made once, not per pixel): one
// word read and one written per pixel.
template <bool Straight>
QUELORA_PIXEL_PASS void wordsToBytes(zk::textureloader::PixelBuffer& rgba)
{
    const UnpremultiplyTable& table = unpremultiplyTable();
    const std::size_t pixels = rgba.size() / 4;
    std::uint8_t* bytes = rgba.data();
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t word;
        std::memcpy(&word, bytes + 4 * i, 4);
        const std::uint32_t alpha = word >> 24;
        std::uint32_t red = (word >> 16) & 0xff, green = (word >> 8) & 0xff, blue = word & 0xff;
        if constexpr (Straight) {
            const std::uint8_t* straight = unpremultiplyRow(table, alpha);
            red = straight[red];
            green = straight[green];
            blue = straight[blue];
        }
        const std::uint32_t out = std::endian::native == std::endian::little
                                      ? red | green << 8 | blue << 16 | alpha << 24
                                      : red << 24 | green << 16 | blue << 8 | alpha;
        std::memcpy(bytes + 4 * i, &out, 4);
    }
}

} // namespace

std::string fittedSignText(const std::string& text, const SignTextStyle& style)
{
    if (!style.shown)
        return text;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context cr(cairo_create(surface.get()));
    Layout layout = makeLayout(cr.get(), text, style);
    return layout ? fittedName(layout.get(), text, style.maxWidth) : text;
}

TextExtent measureSignText(const std::string& text, const SignTextStyle& style)
{
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context cr(cairo_create(surface.get()));
    Layout layout = makeLayout(cr.get(), text, style);
    if (!layout)
        return {};
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

bool drawSignText(const std::string& text, const SignTextStyle& style, const SignDrawing& drawing,
                  zk::textureloader::PixelBuffer& rgba)
{
    // Cairo draws straight into the output (rows of width x 4 bytes, as
    // ARGB32 always has), which is then turned into bytes in place: one
    // buffer, no copy. Its first paint sets every pixel, so the buffer is
    // not cleared beforehand.
    const std::size_t rowBytes = std::size_t(drawing.width) * 4;
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, drawing.width) != static_cast<int>(rowBytes))
        return false;
    rgba = zk::textureloader::PixelBuffer(rowBytes * std::size_t(drawing.height));
    Surface surface(cairo_image_surface_create_for_data(rgba.data(), CAIRO_FORMAT_ARGB32, drawing.width, drawing.height,
                                                        static_cast<int>(rowBytes)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    Context cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), style.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);

    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr.get(), drawing.background[0] / 255.0, drawing.background[1] / 255.0,
                          drawing.background[2] / 255.0, drawing.background[3] / 255.0);
    cairo_paint(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return false; // the buffer's content would be whatever it held before
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);

    Layout layout = makeLayout(cr.get(), text, style);
    if (!layout)
        return false;
    pango_layout_set_width(layout.get(), static_cast<int>(drawing.boxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    if (drawing.shadow) {
        // The shadow of the text only: a badge's colours are the main
        // pass's.
        PangoAttrList* attributes = pango_layout_get_attributes(layout.get());
        if (attributes)
            pango_attr_list_ref(attributes);
        pango_layout_set_attributes(layout.get(), nullptr);
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_move_to(cr.get(), drawing.textX + 1, drawing.textY + 1);
        pango_cairo_show_layout(cr.get(), layout.get());
        pango_layout_set_attributes(layout.get(), attributes);
        if (attributes)
            pango_attr_list_unref(attributes);
    }
    cairo_set_source_rgba(cr.get(), drawing.colour[0] / 255.0, drawing.colour[1] / 255.0, drawing.colour[2] / 255.0,
                          drawing.colour[3] / 255.0);
    cairo_move_to(cr.get(), drawing.textX, drawing.textY);
    pango_cairo_show_layout(cr.get(), layout.get());
    cairo_surface_flush(surface.get());

    // Cairo's ARGB32 is one native 32-bit word per pixel, premultiplied; we
    // hand out bytes red, green, blue, alpha, in the same single pass made
    // straight where asked.
    layout.reset();
    cr.reset();
    surface.reset(); // cairo lets go of the memory
    if (drawing.straightAlpha)
        wordsToBytes<true>(rgba);
    else
        wordsToBytes<false>(rgba);
    return true;
}

} // namespace zk::texture::platform
