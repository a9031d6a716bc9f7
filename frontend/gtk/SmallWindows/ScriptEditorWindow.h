#pragma once
// A window for editing a script, with its keywords coloured as it is typed
// (ScriptColouring).
//
// Threads: main thread only.

#include <string>

#include <gtk/gtk.h>

namespace zkfrontend {

class ScriptEditorWindow {
public:
    // The window owns the controller returned (null without the interface file).
    static ScriptEditorWindow* open(GtkWindow* parent, const std::string& text);

    std::string text() const;
    GtkWindow* window() const { return window_; }
    GtkTextView* view() const { return view_; }
    GtkTextBuffer* buffer() const { return gtk_text_view_get_buffer(view_); }

private:
    struct Key {};

public:
    explicit ScriptEditorWindow(Key) {}

private:
    GtkWindow* window_ = nullptr;
    GtkTextView* view_ = nullptr;
};

} // namespace zkfrontend
