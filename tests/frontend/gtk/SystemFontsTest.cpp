// The fonts a machine set up by scripts/setup has draw the names people
// ordinarily have, in the fonts the client shows names in: the chat and the
// lists (GTK's "Sans") and the labels over avatars ("Arial", which fontconfig
// gives Liberation Sans). A script no installed font has shows as boxes.
//
// Unlike the other tests, this one reads the machine's own fontconfig
// settings (FONTCONFIG_FILE names them: tests/frontend/gtk/CMakeLists.txt).

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

namespace {

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

// The characters of `text` that no font of the machine draws.
int unknownGlyphs(const std::string& family, const std::string& text)
{
    std::unique_ptr<PangoContext, GObjectDeleter> context(
        pango_font_map_create_context(pango_cairo_font_map_get_default()));
    std::unique_ptr<PangoLayout, GObjectDeleter> layout(pango_layout_new(context.get()));
    std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), family.c_str());
    pango_font_description_set_absolute_size(font.get(), 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    return pango_layout_get_unknown_glyphs_count(layout.get());
}

TEST(SystemFonts, OrdinaryNamesOfEveryScriptDraw)
{
    const char* const families[] = {"Sans", "Arial"};
    const char* const names[] = {
        "José", "O'Brien", "Anna-Lena", "Ελένη",  "Дмитрий", "דני",    "محمد",
        "राहुल", "สมชาย",   "王小明",    "김민수", "Nguyễn",  "さくら", "東京タワー",
    };
    for (const char* family : families) {
        for (const char* name : names) {
            EXPECT_EQ(unknownGlyphs(family, name), 0) << name << " in " << family;
        }
    }
}

} // namespace
