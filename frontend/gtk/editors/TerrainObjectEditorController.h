#pragma once
// The build window's terrain editor: height, texture, rotation and
// visibility of the selected cells.
//
// A field that does not hold a number reads back as the value the terrain
// last gave (so a typing slip cannot flatten a cell to 0), and makes
// validate() false.
//
// Threads: main thread (GTK).

#include <memory>

#include "frontend/gtk/editors/EditorView.h"
#include "objects/ObjectEditors.h"

namespace zkfrontend::editors {

class TerrainObjectEditorController final : public EditorView {
public:
    static constexpr const char* kUiFile = "build-editor-terrain.ui";

    TerrainObjectEditorController();
    ~TerrainObjectEditorController();

    zk::ITerrainObjectEditor* editorInterface() const;

    GtkEntry* height() const { return height_; }
    GtkEntry* texture() const { return texture_; }
    GtkEntry* rotation() const { return rotation_; }
    GtkToggleButton* visible() const { return visible_; }

private:
    class Editor;

    GtkEntry* height_;
    GtkEntry* texture_;
    GtkEntry* rotation_;
    GtkToggleButton* visible_;
    std::unique_ptr<Editor> editor_;
};

} // namespace zkfrontend::editors
