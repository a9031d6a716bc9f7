/*
 * Keeps a path's points in points_ and mirrors them as text in a list store, where row i shows
 * points_[i]. Points arrive through the nested Editor and setPoints, which refills the table. A
 * cell edit is parsed, stored in points_, shown again and then reported through liveCallbacks(),
 * which is null while the editor is hidden or has no callbacks. Selection changes made by the code
 * go through selectRowQuietly, so that the "changed" signal reports only the user's own.
 */
#include "frontend/gtk/editors/PathObjectEditorController.h"

#include <algorithm>
#include <cstdlib>

namespace zkfrontend::editors {

namespace {

// Indexed by Column, so the order must match kTime, kX, kY, kZ.
constexpr const char* kCellIds[] = {"cell_time", "cell_x", "cell_y", "cell_z"};

// The row a tree path string names in the flat list; -1 for anything else.
int rowOfPath(const gchar* path)
{
    // The digit test comes first because g_ascii_strtoll would also take leading blanks and a
    // sign. "3" gives 3; "1:0" stops at the colon and gives -1.
    if (!path || !g_ascii_isdigit(*path))
        return -1;
    gchar* end = nullptr;
    const gint64 row = g_ascii_strtoll(path, &end, 10);
    return end && !*end && row <= G_MAXINT ? static_cast<int>(row) : -1;
}

} // namespace

// Adds the path's name, points, selection and callbacks to the owner and data handling it
// inherits; everything is forwarded to the controller.
class PathObjectEditorController::Editor final : public OwnerShowingEditor<zk::IPathObjectEditor> {
public:
    explicit Editor(PathObjectEditorController& controller)
        : OwnerShowingEditor(controller.owner_, &controller.data_), controller_(controller)
    {
    }

    void setName(const std::string& name) override { controller_.name_.set(name); }
    std::string getName() const override { return controller_.name_.get(); }
    void setPoints(zkobjects::PathObjectPoint* first, std::size_t count) override
    {
        controller_.setPoints(first, count);
    }
    void selectPoint(std::size_t index) override
    {
        // The index is compared as unsigned before the cast, so a huge value clears the selection
        // and cannot wrap to a valid row.
        controller_.selectRowQuietly(index < controller_.points_.size() ? static_cast<int>(index) : -1);
    }
    void setCallbackHandler(Callbacks* callbacks) override
    {
        controller_.callbacks_ = callbacks;
        // Handing over null clears the mark too, so callbacksFresh() is never true without
        // callbacks.
        controller_.fresh_ = callbacks != nullptr;
    }

private:
    PathObjectEditorController& controller_;
};

PathObjectEditorController::PathObjectEditorController()
    : EditorView(kUiFile), table_(GTK_TREE_VIEW(ui_.widget("table"))),
      store_(GTK_LIST_STORE(ui_.object("point_store"))), name_(GTK_ENTRY(ui_.widget("name"))),
      data_(GTK_TEXT_VIEW(ui_.widget("data"))), owner_(ui_)
{
    // Leaves selection_ and editor_ null, so editorInterface() returns null and the selection
    // methods do nothing.
    if (!loaded() || !table_ || !store_)
        return;
    for (int column = kTime; column <= kZ; ++column) {
        GObject* cell = ui_.object(kCellIds[column]);
        if (!cell)
            continue;
        // The "edited" signal passes only the renderer, path and text, so each renderer carries
        // its column number for the handler to read back.
        g_object_set_data(cell, "quelora-column", GINT_TO_POINTER(column));
        g_signal_connect(cell, "edited",
                         G_CALLBACK(+[](GObject* renderer, gchar* path, gchar* text, PathObjectEditorController* self) {
                             const int row = rowOfPath(path);
                             const auto column = static_cast<Column>(
                                 GPOINTER_TO_INT(g_object_get_data(renderer, "quelora-column")));
                             if (row >= 0)
                                 self->editCell(row, column, text ? text : "");
                         }),
                         this);
    }
    selection_ = gtk_tree_view_get_selection(table_);
    g_object_ref(selection_);
    g_signal_connect_swapped(selection_, "changed",
                             G_CALLBACK(+[](PathObjectEditorController* self) { self->selectionChanged(); }), this);
    if (GtkWidget* next = ui_.widget("select_next"))
        g_signal_connect_swapped(next, "clicked",
                                 G_CALLBACK(+[](PathObjectEditorController* self) { self->selectNext(); }), this);
    if (GtkWidget* previous = ui_.widget("select_previous"))
        g_signal_connect_swapped(previous, "clicked",
                                 G_CALLBACK(+[](PathObjectEditorController* self) { self->selectPrevious(); }), this);
    editor_ = std::make_unique<Editor>(*this);
}

PathObjectEditorController::~PathObjectEditorController()
{
    // The widgets may outlive this controller inside the window.
    if (selection_) {
        g_signal_handlers_disconnect_by_data(selection_, this);
        g_object_unref(selection_);
    }
    // ui_ belongs to the base class and is destroyed after this body, so the ids can still be
    // looked up here.
    for (const char* id : kCellIds)
        if (GObject* cell = ui_.object(id))
            g_signal_handlers_disconnect_by_data(cell, this);
    for (const char* id : {"select_next", "select_previous"})
        if (GObject* button = ui_.object(id))
            g_signal_handlers_disconnect_by_data(button, this);
}

zk::IPathObjectEditor* PathObjectEditorController::editorInterface() const
{
    return editor_.get();
}

void PathObjectEditorController::dropCallbacks()
{
    callbacks_ = nullptr;
    fresh_ = false;
}

void PathObjectEditorController::setPoints(const zkobjects::PathObjectPoint* first, std::size_t count)
{
    // Counted even when the new points equal the old ones: editCell needs to know that a refill
    // happened, not whether it changed anything.
    ++pointsGeneration_;
    // A null first gives an empty list whatever count says.
    points_.assign(first, first ? first + count : first);
    reloadTable();
}

void PathObjectEditorController::reloadTable()
{
    if (!store_)
        return;
    // Clearing the store also drops the selected row, which must not be reported as the user's
    // choice.
    isUserEditing_ = false;
    gtk_list_store_clear(store_);
    for (const auto& point : points_) {
        GtkTreeIter iter;
        gtk_list_store_append(store_, &iter);
        gtk_list_store_set(store_, &iter, kTime, pointValueText(point.timeOffset).c_str(), kX,
                           pointValueText(point.position.x).c_str(), kY, pointValueText(point.position.y).c_str(), kZ,
                           pointValueText(point.position.z).c_str(), -1);
    }
    isUserEditing_ = true;
}

void PathObjectEditorController::showRow(int row)
{
    GtkTreeIter iter;
    if (!store_ || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, row))
        return;
    // points_ is indexed without a check here; editCell has already verified the row.
    const auto& point = points_[row];
    gtk_list_store_set(store_, &iter, kTime, pointValueText(point.timeOffset).c_str(), kX,
                       pointValueText(point.position.x).c_str(), kY, pointValueText(point.position.y).c_str(), kZ,
                       pointValueText(point.position.z).c_str(), -1);
}

std::string PathObjectEditorController::cellText(int row, Column column) const
{
    GtkTreeIter iter;
    if (!store_ || row < 0 || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, row))
        return {};
    gchar* text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, column, &text, -1);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

int PathObjectEditorController::selectedRow() const
{
    if (!selection_)
        return -1;
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(selection_, &model, &iter))
        return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    // The index array belongs to the path, so the row is copied out before the path is freed.
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
}

void PathObjectEditorController::selectRowQuietly(int row)
{
    if (!selection_)
        return;
    isUserEditing_ = false;
    GtkTreeSelection* selection = selection_;
    if (row >= 0 && row < static_cast<int>(points_.size())) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_selection_select_path(selection, path);
        gtk_tree_view_scroll_to_cell(table_, path, nullptr, FALSE, 0.0f, 0.0f);
        gtk_tree_path_free(path);
    } else {
        gtk_tree_selection_unselect_all(selection);
    }
    // Set to true rather than restored to its earlier value, so this must not be called in the
    // middle of another quiet section.
    isUserEditing_ = true;
}

void PathObjectEditorController::selectionChanged()
{
    if (!isUserEditing_)
        return;
    if (auto* callbacks = liveCallbacks())
        callbacks->selectPoint(selectedRow());
}

void PathObjectEditorController::editCell(int row, Column column, const std::string& text)
{
    if (row < 0 || row >= static_cast<int>(points_.size()))
        return;
    double value = 0.0;
    if (!parseNumber(text, &value))
        return; // the cell keeps showing the point's value
    auto& point = points_[row];
    if (column == kTime) {
        point.timeOffset = static_cast<float>(value);
        // Shown again even without callbacks, so a typed "2" becomes "2.000".
        showRow(row);
        auto* callbacks = liveCallbacks();
        if (!callbacks)
            return;
        // The path keeps its points in time order; follow it to the new place.
        const unsigned long generation = pointsGeneration_;
        const int moved = callbacks->setPointTimestamp(row, point.timeOffset);
        // The generation is compared first, because after a refill row and moved may no longer
        // refer to the points held here.
        if (generation != pointsGeneration_ || moved == row || moved < 0 || moved >= static_cast<int>(points_.size()))
            return; // the handler refilled the table itself, or nothing moved
        // Copied before the erase, which destroys the element. moved is the index in the final
        // order: taking A from row 0 to row 2 of A B C leaves B C, and inserting at 2 gives B C A.
        const zkobjects::PathObjectPoint kept = points_[row];
        points_.erase(points_.begin() + row);
        points_.insert(points_.begin() + moved, kept);
        reloadTable();
        // The reload lost the selection, so the moved point is selected again at its new row.
        selectRowQuietly(moved);
        return;
    }
    switch (column) {
    case kX:
        point.position.x = value;
        break;
    case kY:
        point.position.y = value;
        break;
    case kZ:
        point.position.z = value;
        break;
    case kTime:
        break;
    }
    showRow(row);
    // The handler takes a whole position, so editing one coordinate sends the other two along
    // unchanged.
    if (auto* callbacks = liveCallbacks())
        callbacks->setPointPosition(row, point.position.x, point.position.y, point.position.z);
}

void PathObjectEditorController::stepSelection(int step)
{
    const int count = static_cast<int>(points_.size());
    if (count == 0)
        return;
    const int current = selectedRow();
    // With five points and none selected, a step of 1 starts at row 0 and a step of -1 at row 4.
    // From row 4 a further step gives 5, which the clamp brings back to 4, so there is no wrapping
    // round.
    int row = current < 0 ? (step > 0 ? 0 : count - 1) : current + step;
    row = std::clamp(row, 0, count - 1);
    // Selected quietly and then reported by hand, so the handler hears of each step once, even
    // when the clamp leaves the row unchanged.
    selectRowQuietly(row);
    if (auto* callbacks = liveCallbacks())
        callbacks->selectPoint(row);
    if (returnFocus_)
        returnFocus_();
}

void PathObjectEditorController::selectNext()
{
    stepSelection(1);
}

void PathObjectEditorController::selectPrevious()
{
    stepSelection(-1);
}

} // namespace zkfrontend::editors
