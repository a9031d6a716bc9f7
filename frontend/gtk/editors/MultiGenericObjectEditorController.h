#pragma once
// The build window's editor for several objects of different kinds: it
// only tells how many are selected.
//
// Threads: main thread (GTK).

#include <memory>
#include <string>

#include "frontend/gtk/editors/EditorView.h"
#include "objects/ObjectEditors.h"

namespace zkfrontend::editors {

class MultiGenericObjectEditorController final : public EditorView {
public:
    static constexpr const char* kUiFile = "build-editor-multi-generic.ui";

    MultiGenericObjectEditorController();
    ~MultiGenericObjectEditorController();

    zk::IMultiGenericObjectEditor* editorInterface() const;

    GtkLabel* label() const { return label_; }
    // The label's text in the interface file, "%d" standing for the count.
    const std::string& templateText() const { return templateText_; }

private:
    class Editor;

    GtkLabel* label_;
    std::string templateText_;
    std::unique_ptr<Editor> editor_;
};

} // namespace zkfrontend::editors
