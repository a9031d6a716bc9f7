/*
 * Opens a script in an editing window whose buffer colours itself. The controller holds no copy of
 * the script: the buffer is the only store, and text() reads it out when asked. No callback
 * reports edits or closing, and the controller goes with its window, so the text has to be fetched
 * while the window is open.
 */
#include "frontend/gtk/SmallWindows/ScriptEditorWindow.h"

#include "frontend/gtk/SmallWindows/ScriptColouring.h"
#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

ScriptEditorWindow* ScriptEditorWindow::open(GtkWindow* parent, const std::string& text)
{
    const auto ui = UiFile::load("script_editor.ui");
    if (!ui)
        return nullptr;
    auto controller = std::make_unique<ScriptEditorWindow>(Key{});
    controller->window_ = GTK_WINDOW(ui->widget("script_window"));
    controller->view_ = GTK_TEXT_VIEW(ui->widget("script_view"));
    if (!controller->window_ || !controller->view_) {
        if (controller->window_)
            gtk_widget_destroy(GTK_WIDGET(controller->window_));
        return nullptr;
    }
    // Attached before the text is set, so that filling the buffer goes through the same insertion
    // handler as typing and is coloured by it.
    ScriptColouring::attach(controller->buffer());
    // A text buffer takes only valid UTF-8; broken bytes become U+FFFD.
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    // The -1 tells GTK to read up to the terminating zero, as the repaired text can differ in
    // length from the original.
    gtk_text_buffer_set_text(controller->buffer(), valid, -1);
    g_free(valid);
    ScriptEditorWindow& kept = adoptByWindow(std::move(controller));
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    gtk_window_present(kept.window_);
    return &kept;
}

std::string ScriptEditorWindow::text() const
{
    GtkTextIter begin;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer(), &begin, &end);
    // FALSE leaves out text hidden by tags. The result is a new allocation, copied and freed here.
    gchar* text = gtk_text_buffer_get_text(buffer(), &begin, &end, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

} // namespace zkfrontend
