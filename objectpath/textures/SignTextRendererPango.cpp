#include "objectpath/textures/SignTextRendererPango.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <memory>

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

// A layout of the text in the style on cr; null on failure.
Layout makeLayout(cairo_t* cr, const std::string& text, const SignTextStyle& style)
{
    Layout layout(pango_cairo_create_layout(cr));
    if (!layout)
        return nullptr;
    std::unique_ptr<cairo_font_options_t, OptionsCloser> options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), style.antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // Fractional advances: hinted metrics would round each glyph and
    // change where a sign's lines wrap with the font size.
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options.get());
    pango_layout_context_changed(layout.get());

    std::unique_ptr<PangoFontDescription, FontCloser> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), style.family.c_str());
    pango_font_description_set_absolute_size(font.get(), style.points * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    switch (style.alignment) {
    case 1: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
    case 2: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
    default: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
    }
    // Pango needs valid UTF-8; text from the world may not be.
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    pango_layout_set_text(layout.get(), valid, -1);
    g_free(valid);
    return layout;
}

} // namespace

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
                  std::vector<std::uint8_t>& rgba)
{
    // Cairo draws straight into the output (rows of width x 4 bytes, as
    // ARGB32 always has), which is then turned into bytes in place: one
    // buffer, no copy.
    const std::size_t rowBytes = std::size_t(drawing.width) * 4;
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, drawing.width) != static_cast<int>(rowBytes))
        return false;
    rgba.resize(rowBytes * std::size_t(drawing.height));
    Surface surface(cairo_image_surface_create_for_data(rgba.data(), CAIRO_FORMAT_ARGB32, drawing.width,
                                                        drawing.height, static_cast<int>(rowBytes)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    Context cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), style.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);

    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr.get(), drawing.background[0] / 255.0, drawing.background[1] / 255.0,
                          drawing.background[2] / 255.0, drawing.background[3] / 255.0);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);

    Layout layout = makeLayout(cr.get(), text, style);
    if (!layout)
        return false;
    pango_layout_set_width(layout.get(), static_cast<int>(drawing.boxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    if (drawing.shadow) {
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_move_to(cr.get(), drawing.textX + 1, drawing.textY + 1);
        pango_cairo_show_layout(cr.get(), layout.get());
    }
    cairo_set_source_rgba(cr.get(), drawing.colour[0] / 255.0, drawing.colour[1] / 255.0, drawing.colour[2] / 255.0,
                          drawing.colour[3] / 255.0);
    cairo_move_to(cr.get(), drawing.textX, drawing.textY);
    pango_cairo_show_layout(cr.get(), layout.get());
    cairo_surface_flush(surface.get());

    // Cairo's ARGB32 is one native 32-bit word per pixel; we hand out bytes
    // red, green, blue, alpha, still premultiplied.
    layout.reset();
    cr.reset();
    surface.reset(); // cairo lets go of the memory
    for (std::uint8_t* pixel = rgba.data(); pixel != rgba.data() + rgba.size(); pixel += 4) {
        std::uint32_t word;
        std::memcpy(&word, pixel, 4);
        pixel[0] = static_cast<std::uint8_t>(word >> 16);
        pixel[1] = static_cast<std::uint8_t>(word >> 8);
        pixel[2] = static_cast<std::uint8_t>(word);
        pixel[3] = static_cast<std::uint8_t>(word >> 24);
    }
    return true;
}

} // namespace zk::texture::platform
