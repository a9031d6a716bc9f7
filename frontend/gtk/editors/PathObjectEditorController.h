#pragma once
// The build window's path editor: the path's name, a table of its points
// (time and position, edited in place), owner, build date and data. Point
// edits and the user's point selection go to the path's build input
// handler through the callbacks it registered.
//
// The callbacks are not owned and die with their handler, which the
// building tools delete without telling the editor. The properties window
// therefore says when they may be used (see ObjectProperties): edits reach
// them only while the path editor is shown and the callbacks are live.
//
// Threads: main thread (GTK).

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "frontend/gtk/editors/EditorView.h"
#include "objects/ObjectEditors.h"
#include "objects/PathObject.h"

namespace zkfrontend::editors {

class PathObjectEditorController final : public EditorView {
public:
    static constexpr const char* kUiFile = "build-editor-path.ui";
    // The table's columns, in the order of the interface file's store.
    enum Column : int { kTime = 0, kX = 1, kY = 2, kZ = 3 };

    PathObjectEditorController();
    ~PathObjectEditorController();

    zk::IPathObjectEditor* editorInterface() const;

    // --- the properties window's say over the callbacks ---
    // True when callbacks were given since the last keep or drop.
    bool callbacksFresh() const { return fresh_; }
    void keepCallbacks() { fresh_ = false; }
    void dropCallbacks();
    // Whether the window shows this editor.
    void setShown(bool shown) { shown_ = shown; }

    // Runs after "Previous Point" and "Next Point" so that the build keys
    // go on to the world view (the main window is brought to the front).
    void setReturnFocus(std::function<void()> returnFocus) { returnFocus_ = std::move(returnFocus); }

    // --- the user's actions (also the widgets' signal handlers) ---
    // The text typed into a cell; a text that is not a number is refused.
    void editCell(int row, Column column, const std::string& text);
    void selectNext();
    void selectPrevious();

    const std::vector<zkobjects::PathObjectPoint>& points() const { return points_; }
    // The selected row, -1 for none.
    int selectedRow() const;
    GtkTreeView* table() const { return table_; }
    GtkEntry* name() const { return name_.entry(); }
    GtkTextView* data() const { return data_.view(); }
    const OwnerFields& owner() const { return owner_; }
    // The text a cell shows.
    std::string cellText(int row, Column column) const;

private:
    class Editor;

    // The callbacks when edits may reach them, else null.
    zk::IPathObjectEditor::Callbacks* liveCallbacks() const { return shown_ ? callbacks_ : nullptr; }
    void setPoints(const zkobjects::PathObjectPoint* first, std::size_t count);
    void reloadTable();
    void showRow(int row);
    // Selects the row (none when out of range) without reporting it.
    void selectRowQuietly(int row);
    void selectionChanged();
    void stepSelection(int step);

    GtkTreeView* table_;
    GtkListStore* store_;
    // Kept: the table lets its selection go when the window is destroyed.
    GtkTreeSelection* selection_ = nullptr;
    EntryText name_;
    ViewText data_;
    OwnerFields owner_;
    std::vector<zkobjects::PathObjectPoint> points_;
    // Counts setPoints calls, to see whether a callback refilled the table.
    unsigned long pointsGeneration_ = 0;
    zk::IPathObjectEditor::Callbacks* callbacks_ = nullptr;
    bool fresh_ = false;
    bool shown_ = false;
    // Off while the editor itself reloads or selects rows, so that the
    // table's selection signal does not report the editor's own changes.
    bool isUserEditing_ = true;
    std::function<void()> returnFocus_;
    std::unique_ptr<Editor> editor_;
};

} // namespace zkfrontend::editors
