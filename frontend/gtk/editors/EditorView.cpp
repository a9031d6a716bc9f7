/*
 * Takes the top widget from its interface file and keeps its own reference until destruction.
 */
#include "frontend/gtk/editors/EditorView.h"

namespace zkfrontend::editors {

EditorView::EditorView(const char* uiFileName) : ui_(uiFileName)
{
    view_ = ui_.widget("view");
    if (view_)
        g_object_ref(view_);
}

EditorView::~EditorView()
{
    if (view_)
        g_object_unref(view_);
}

} // namespace zkfrontend::editors
