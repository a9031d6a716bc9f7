/*
 * Shows terrain cell values in text entries and a toggle, and reads them back as numbers. set()
 * both remembers the values and writes them to the widgets; the getters parse the current text and
 * fall back on the remembered value. validate() runs the same parsing without the fallback, so it
 * tells typed numbers from substituted ones.
 */
#include "frontend/gtk/editors/TerrainObjectEditorController.h"

namespace zkfrontend::editors {

namespace {

std::string entryText(GtkEntry* entry)
{
    return entry ? gtk_entry_get_text(entry) : "";
}

void setEntryText(GtkEntry* entry, const std::string& text)
{
    if (entry)
        gtk_entry_set_text(entry, text.c_str());
}

// The shortest text that reads back as the same double.
std::string numberText(double value)
{
    // g_ascii_dtostr writes a point as the decimal mark in whatever locale is set, and
    // G_ASCII_DTOSTR_BUF_SIZE is large enough for any double.
    gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_dtostr(buffer, sizeof buffer, value);
    return buffer;
}

} // namespace

class TerrainObjectEditorController::Editor final : public zk::ITerrainObjectEditor {
public:
    explicit Editor(TerrainObjectEditorController& controller) : controller_(controller) {}

    double getHeight() const override
    {
        double value = 0.0;
        return parseNumber(entryText(controller_.height_), &value) ? value : height_;
    }
    int getTexture() const override
    {
        int value = 0;
        return parseInteger(entryText(controller_.texture_), &value) ? value : texture_;
    }
    int getRotation() const override
    {
        int value = 0;
        return parseInteger(entryText(controller_.rotation_), &value) ? value : rotation_;
    }
    bool getVisible() const override
    {
        // A missing toggle reads as not visible; there is no remembered value for this field.
        return controller_.visible_ && gtk_toggle_button_get_active(controller_.visible_);
    }

    void set(double height, int texture, int rotation, bool visible) override
    {
        // After set(1.5, 3, 0, true) the entries hold "1.5", "3" and "0". If parseInteger() later
        // refuses the texture text, getTexture() still returns 3.
        height_ = height;
        texture_ = texture;
        rotation_ = rotation;
        setEntryText(controller_.height_, numberText(height));
        setEntryText(controller_.texture_, std::to_string(texture));
        setEntryText(controller_.rotation_, std::to_string(rotation));
        if (controller_.visible_)
            gtk_toggle_button_set_active(controller_.visible_, visible);
    }

    void attach(std::shared_ptr<zkobjects::TerrainObject>&) override {}

    bool validate() const override
    {
        // The parsed results are thrown away; only success counts. The toggle cannot hold a
        // malformed value and is not checked.
        double height = 0.0;
        int whole = 0;
        return parseNumber(entryText(controller_.height_), &height) &&
               parseInteger(entryText(controller_.texture_), &whole) &&
               parseInteger(entryText(controller_.rotation_), &whole);
    }

private:
    TerrainObjectEditorController& controller_;
    // The values the terrain last gave, for fields that hold no number.
    double height_ = 0.0;
    int texture_ = 0;
    int rotation_ = 0;
};

TerrainObjectEditorController::TerrainObjectEditorController()
    : EditorView(kUiFile), height_(GTK_ENTRY(ui_.widget("height"))), texture_(GTK_ENTRY(ui_.widget("texture"))),
      rotation_(GTK_ENTRY(ui_.widget("rotation"))), visible_(GTK_TOGGLE_BUTTON(ui_.widget("visible")))
{
    if (loaded())
        editor_ = std::make_unique<Editor>(*this);
}

TerrainObjectEditorController::~TerrainObjectEditorController() = default;

zk::ITerrainObjectEditor* TerrainObjectEditorController::editorInterface() const
{
    return editor_.get();
}

} // namespace zkfrontend::editors
