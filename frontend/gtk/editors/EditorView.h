#pragma once
// The part every editor controller of the build window shares: its
// interface file and the editor's top widget ("view" in the file), which
// the build window puts into its stack of editors.
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include "frontend/gtk/editors/EditorSupport.h"

namespace zkfrontend::editors {

class EditorView {
public:
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    // Null when the interface file could not be loaded.
    GtkWidget* view() const { return view_; }
    bool loaded() const { return view_ != nullptr; }

protected:
    explicit EditorView(const char* uiFileName);
    ~EditorView();

    UiFile ui_;

private:
    GtkWidget* view_ = nullptr; // one reference of ours
};

} // namespace zkfrontend::editors
