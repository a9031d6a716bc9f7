#pragma once
// The build window's editor for several standard (3D model) objects: a
// model, description and action, each applied to every selected object
// only when its box is ticked.
//
// Threads: main thread (GTK).

#include <memory>
#include <string>

#include "frontend/gtk/editors/EditorView.h"
#include "objects/ObjectEditors.h"

namespace zkfrontend::editors {

class MultiStandardObjectEditorController final : public EditorView {
public:
    static constexpr const char* kUiFile = "build-editor-multi-standard.ui";

    MultiStandardObjectEditorController();
    ~MultiStandardObjectEditorController();

    zk::IMultiStandardObjectEditor* editorInterface() const;

    GtkEntry* model() const { return model_.entry(); }
    GtkTextView* description() const { return description_.view(); }
    GtkTextView* action() const { return action_.view(); }
    GtkLabel* label() const { return label_; }
    GtkToggleButton* modelEnabled() const { return modelEnabled_; }
    GtkToggleButton* descriptionEnabled() const { return descriptionEnabled_; }
    GtkToggleButton* actionEnabled() const { return actionEnabled_; }
    const std::string& templateText() const { return templateText_; }

private:
    class Editor;

    EntryText model_;
    ViewText description_;
    ViewText action_;
    GtkLabel* label_;
    GtkToggleButton* modelEnabled_;
    GtkToggleButton* descriptionEnabled_;
    GtkToggleButton* actionEnabled_;
    std::string templateText_;
    std::unique_ptr<Editor> editor_;
};

} // namespace zkfrontend::editors
