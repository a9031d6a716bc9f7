#pragma once
// The build window's base object editor: owner, build date and the data
// text of a plain object (and of a particle emitter, which has no editor of
// its own here).
//
// Threads: main thread (GTK).

#include <memory>

#include "frontend/gtk/editors/EditorView.h"
#include "objects/ObjectEditors.h"

namespace zkfrontend::editors {

class BaseObjectEditorController final : public EditorView {
public:
    static constexpr const char* kUiFile = "build-editor-base.ui";

    BaseObjectEditorController();
    ~BaseObjectEditorController();

    // Null when the interface file could not be loaded.
    zk::IBaseObjectEditor* editorInterface() const;

    GtkTextView* data() const { return data_.view(); }
    const OwnerFields& owner() const { return owner_; }

private:
    class Editor;

    ViewText data_;
    OwnerFields owner_;
    std::unique_ptr<Editor> editor_;
};

} // namespace zkfrontend::editors
