#pragma once
// The build window's editor of one standard (3D model) object: model,
// description, action, owner and build date. It shows no position or
// rotation, so the object's live position updates are not kept.
//
// Threads: main thread (GTK).

#include <memory>

#include "frontend/gtk/editors/EditorView.h"
#include "objects/ObjectEditors.h"

namespace zkfrontend::editors {

class StandardObjectEditorController final : public EditorView {
public:
    static constexpr const char* kUiFile = "build-editor-standard.ui";

    StandardObjectEditorController();
    ~StandardObjectEditorController();

    zk::IStandardObjectEditor* editorInterface() const;

    GtkEntry* model() const { return model_.entry(); }
    GtkTextView* description() const { return description_.view(); }
    GtkTextView* action() const { return action_.view(); }
    const OwnerFields& owner() const { return owner_; }

private:
    class Editor;

    EntryText model_;
    ViewText description_;
    ViewText action_;
    OwnerFields owner_;
    std::unique_ptr<Editor> editor_;
};

} // namespace zkfrontend::editors
