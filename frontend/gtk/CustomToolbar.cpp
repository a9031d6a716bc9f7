/*
 * Keeps a GTK toolbar in step with a list of item identifiers. A list from the preferences, the
 * defaults or a caller is first cleaned of unknown and doubled entries; the toolbar is then
 * rebuilt from it, and a changed list is stored as one line of text. The dialog edits its own copy
 * in two list stores and hands it back through a callback only on Done. The toolbar object and the
 * dialog have separate lifetimes, so each end disconnects or clears its pointer when the other
 * goes.
 */
#include "frontend/gtk/CustomToolbar.h"

#include <algorithm>

#include "foundation/ConfigFile.h"
#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

namespace {

constexpr const char* kCustomiseIcon = "preferences-system";
constexpr const char* kCustomiseMenuLabel = "Customise Toolbar…";
constexpr int kDialogWidth = 460;
constexpr int kDialogHeight = 340;
constexpr int kSpacing = 6;
constexpr int kResponseDone = GTK_RESPONSE_ACCEPT;
constexpr int kResponseCancel = GTK_RESPONSE_CANCEL;

bool contains(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Reads column 0 from top to bottom, so the result's indices equal the row numbers in the view.
// The model hands out a copy of each text, which has to be freed here; a null text becomes an
// empty string.
std::vector<std::string> storeTexts(GtkListStore* store)
{
    std::vector<std::string> texts;
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &iter); more;
         more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &iter)) {
        gchar* text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &iter, 0, &text, -1);
        texts.emplace_back(text ? text : "");
        g_free(text);
    }
    return texts;
}

// Position -1 appends, which keeps the order of the texts. Clearing the store also loses the
// view's selection, so a caller that wants one must set it again.
void fillStore(GtkListStore* store, const std::vector<std::string>& texts)
{
    gtk_list_store_clear(store);
    for (const std::string& text : texts)
        gtk_list_store_insert_with_values(store, nullptr, -1, 0, text.c_str(), -1);
}

// A list of one text column in a scrolled window under a heading.
GtkWidget* listColumn(const char* heading, GtkListStore* store, GtkTreeView** view)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
    GtkWidget* label = gtk_label_new(heading);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_container_add(GTK_CONTAINER(box), label);
    *view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    g_object_unref(store); // the view keeps it
    gtk_tree_view_set_headers_visible(*view, FALSE);
    gtk_tree_view_insert_column_with_attributes(*view, -1, heading, gtk_cell_renderer_text_new(), "text", 0, nullptr);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scrolled), GTK_WIDGET(*view));
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_widget_set_hexpand(scrolled, TRUE);
    gtk_container_add(GTK_CONTAINER(box), scrolled);
    return box;
}

} // namespace

// --- the toolbar ---

CustomToolbar::CustomToolbar(GtkToolbar* toolbar, std::string key, std::vector<Item> items,
                             std::vector<std::string> defaults, ConfigFile* preferences)
    : toolbar_(toolbar), key_(std::move(key)), items_(std::move(items)), preferences_(preferences)
{
    // This reference keeps the toolbar object valid until the destructor has disconnected from it,
    // even if its window is destroyed earlier.
    g_object_ref(toolbar_);
    // Holding a reference to each widget lets an item leave the toolbar and come back later
    // without being destroyed.
    for (Item& item : items_)
        g_object_ref_sink(item.widget);
    customiseItem_ = gtk_tool_button_new(nullptr, kCustomise);
    gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(customiseItem_), kCustomiseIcon);
    gtk_widget_set_tooltip_text(GTK_WIDGET(customiseItem_), kCustomise);
    g_object_ref_sink(customiseItem_);
    g_signal_connect_swapped(customiseItem_, "clicked", G_CALLBACK(+[](CustomToolbar* self) { self->customise(); }),
                             this);
    // Must follow the setting of items_, because cleaned compares against those identifiers.
    defaults_ = cleaned(defaults);

    // The toolbar's context menu offers the dialog.
    contextMenu_ = gtk_menu_new();
    g_object_ref_sink(contextMenu_);
    GtkWidget* entry = gtk_menu_item_new_with_label(kCustomiseMenuLabel);
    g_signal_connect_swapped(entry, "activate", G_CALLBACK(+[](CustomToolbar* self) { self->customise(); }), this);
    // Popping up a menu shows the menu itself but not its entries, so the entry needs its own
    // call.
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(contextMenu_), entry);
    gtk_menu_attach_to_widget(GTK_MENU(contextMenu_), GTK_WIDGET(toolbar_), nullptr);
    g_signal_connect(toolbar_, "popup-context-menu",
                     G_CALLBACK(+[](GtkToolbar* toolbar, gint, gint, gint, CustomToolbar* self) -> gboolean {
                         // A right click opens the menu at the pointer; the menu
                         // key (no pointer event) under the toolbar's corner.
                         GdkEvent* event = gtk_get_current_event();
                         if (event && gdk_event_get_window(event) &&
                             gdk_event_get_event_type(event) == GDK_BUTTON_PRESS)
                             gtk_menu_popup_at_pointer(GTK_MENU(self->contextMenu_), event);
                         else if (gtk_widget_get_realized(GTK_WIDGET(toolbar)))
                             gtk_menu_popup_at_widget(GTK_MENU(self->contextMenu_), GTK_WIDGET(toolbar),
                                                      GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
                         // gtk_get_current_event returns a copy that belongs to the caller.
                         if (event)
                             gdk_event_free(event);
                         return TRUE;
                     }),
                     this);

    // Asks whether the key exists, not whether its text is empty: a saved empty layout stays an
    // empty toolbar and does not fall back to the defaults. The context menu still leads to the
    // dialog then.
    const bool saved = preferences_ && preferences_->contains(key_);
    layout_ = saved ? cleaned(parseLayout(preferences_->getString(key_, ""))) : defaults_;
    show();
}

CustomToolbar::~CustomToolbar()
{
    if (dialog_) {
        // Disconnected first, so that destroying the window does not call back into this
        // half-destroyed object. The window has to go too, because its callback for Done holds a
        // pointer to this object.
        g_signal_handlers_disconnect_by_data(dialog_->window(), this);
        gtk_widget_destroy(GTK_WIDGET(dialog_->window()));
    }
    // The toolbar and its button may outlive this object through references held elsewhere, so no
    // handler may keep pointing here.
    g_signal_handlers_disconnect_by_data(toolbar_, this);
    g_signal_handlers_disconnect_by_data(customiseItem_, this);
    // Its item names this object.
    gtk_widget_destroy(contextMenu_);
    g_object_unref(contextMenu_);
    // Gives up only our own reference; a widget still shown lives on through the toolbar's.
    for (Item& item : items_)
        g_object_unref(item.widget);
    g_object_unref(customiseItem_);
    g_object_unref(toolbar_);
}

std::vector<std::string> CustomToolbar::allowed() const
{
    std::vector<std::string> ids;
    for (const Item& item : items_)
        ids.push_back(item.id);
    for (const char* standard : {kSeparator, kSpace, kFlexibleSpace, kCustomise})
        ids.emplace_back(standard);
    return ids;
}

// These are the identifiers for which makeItem builds a new widget each time. Any other stands for
// one single widget, which can have only one parent and so only one place.
bool CustomToolbar::repeatable(const std::string& id)
{
    return id == kSeparator || id == kSpace || id == kFlexibleSpace;
}

// Keeps the order of what remains. With own items A and B, the list A, Space, X, A, Space becomes
// A, Space, Space: X is unknown and the second A is a repeat.
std::vector<std::string> CustomToolbar::cleaned(const std::vector<std::string>& ids) const
{
    const std::vector<std::string> known = allowed();
    std::vector<std::string> kept;
    for (const std::string& id : ids)
        if (contains(known, id) && (repeatable(id) || !contains(kept, id)))
            kept.push_back(id);
    return kept;
}

std::vector<std::string> CustomToolbar::parseLayout(const std::string& text)
{
    std::vector<std::string> ids;
    // Without this, empty text would give one empty identifier instead of none.
    if (text.empty())
        return ids;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(kListSeparator, start);
        // For "A,Space" the first round finds the comma at 1, takes one character and goes on from
        // 2; the second finds no comma and takes the rest.
        ids.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return ids;
        start = end + 1;
    }
}

// Reverses parseLayout as long as no identifier is empty or holds a comma, since nothing is
// escaped.
std::string CustomToolbar::formatLayout(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids) {
        if (!text.empty())
            text += kListSeparator;
        text += id;
    }
    return text;
}

// Own items come back without an extra reference. A new spacer is floating, so the toolbar that
// takes it becomes its only owner and frees it on removal. Any identifier not found among the
// items ends up as a spacer, which is why the layout has to be cleaned beforehand.
GtkToolItem* CustomToolbar::makeItem(const std::string& id)
{
    if (id == kCustomise)
        return customiseItem_;
    for (const Item& item : items_)
        if (item.id == id)
            return item.widget;
    // Spacers are made anew for each place they take.
    GtkToolItem* spacer = gtk_separator_tool_item_new();
    // All three spacers are separator items: the plain one draws its line, the space hides it, and
    // the flexible one hides it and also takes up spare width.
    if (id != kSeparator)
        gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(spacer), FALSE);
    if (id == kFlexibleSpace)
        gtk_tool_item_set_expand(spacer, TRUE);
    return spacer;
}

void CustomToolbar::show()
{
    // The own items survive their removal: this object holds them.
    GList* children = gtk_container_get_children(GTK_CONTAINER(toolbar_));
    // The list of children is a separate one, so removing widgets does not disturb the walk.
    // Spacers are freed here, as nothing else holds them.
    for (GList* child = children; child; child = child->next)
        gtk_container_remove(GTK_CONTAINER(toolbar_), GTK_WIDGET(child->data));
    g_list_free(children);
    for (const std::string& id : layout_) {
        GtkToolItem* item = makeItem(id);
        gtk_widget_show(GTK_WIDGET(item));
        gtk_toolbar_insert(toolbar_, item, -1);
    }
}

void CustomToolbar::save() const
{
    if (!preferences_)
        return;
    preferences_->setString(key_, formatLayout(layout_));
    // Preferences without a path have no file to write to, so the layout is only set in them.
    if (!preferences_->path().empty())
        preferences_->writeToFile();
}

// The layout is replaced before show and save, which both read it. The callback runs last and so
// finds the toolbar already rebuilt; it also runs when the new layout equals the old.
void CustomToolbar::setLayout(const std::vector<std::string>& ids)
{
    layout_ = cleaned(ids);
    show();
    save();
    if (changed_)
        changed_();
}

void CustomToolbar::customise()
{
    if (dialog_) {
        gtk_window_present(dialog_->window());
        return;
    }
    // For a toolbar not yet placed in a window this returns some other widget, hence the type
    // check; the dialog then opens without a parent.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(toolbar_));
    GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    dialog_ = &ToolbarCustomiseDialog::open(parent, *this,
                                            [this](const std::vector<std::string>& ids) { setLayout(ids); });
    // Runs however the window goes, by Done, Cancel or along with its parent, so the next call
    // opens a new dialog instead of using a dead pointer.
    g_signal_connect_swapped(dialog_->window(), "destroy",
                             G_CALLBACK(+[](CustomToolbar* self) { self->dialog_ = nullptr; }), this);
}

// --- the dialog ---

ToolbarCustomiseDialog::ToolbarCustomiseDialog(Key, const CustomToolbar& toolbar, Accepted accepted)
    : allowed_(toolbar.allowed()), defaults_(toolbar.defaults()), accepted_(std::move(accepted))
{
}

// The toolbar's allowed items, defaults and layout are copied while opening, so later edits stay
// within the dialog until Done. The controller is handed to the window before any handler is
// connected, and the handlers take the adopted object as their data.
ToolbarCustomiseDialog& ToolbarCustomiseDialog::open(GtkWindow* parent, const CustomToolbar& toolbar, Accepted accepted)
{
    auto controller = std::make_unique<ToolbarCustomiseDialog>(Key{}, toolbar, std::move(accepted));
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Customise Toolbar", parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                    "_Cancel", kResponseCancel, "_Done", kResponseDone, nullptr);
    controller->dialog_ = GTK_DIALOG(dialog);
    gtk_dialog_set_default_response(controller->dialog_, kResponseDone);
    gtk_window_set_default_size(GTK_WINDOW(dialog), kDialogWidth, kDialogHeight);

    controller->availableStore_ = gtk_list_store_new(1, G_TYPE_STRING);
    controller->chosenStore_ = gtk_list_store_new(1, G_TYPE_STRING);
    GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
    gtk_container_set_border_width(GTK_CONTAINER(columns), kSpacing);
    gtk_container_add(GTK_CONTAINER(columns),
                      listColumn("Available items", controller->availableStore_, &controller->available_));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    // In the order of the Button values, because the same index picks the label and the button:
    // MoveUp is 2 and gets "Move Up".
    const char* labels[] = {"Add →", "← Remove", "Move Up", "Move Down", "Default Set"};
    for (int i = Add; i <= UseDefaults; ++i) {
        controller->buttons_[i] = GTK_BUTTON(gtk_button_new_with_label(labels[i]));
        gtk_container_add(GTK_CONTAINER(buttons), GTK_WIDGET(controller->buttons_[i]));
    }
    gtk_container_add(GTK_CONTAINER(columns), buttons);
    gtk_container_add(GTK_CONTAINER(columns), listColumn("Toolbar", controller->chosenStore_, &controller->chosen_));
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(controller->dialog_)), columns, TRUE, TRUE, 0);
    controller->fill(toolbar.layout());

    ToolbarCustomiseDialog& kept = adoptByWindow(std::move(controller));
    for (int i = Add; i <= UseDefaults; ++i) {
        // The number stored on each button lets one handler serve them all.
        g_object_set_data(G_OBJECT(kept.buttons_[i]), "quelora-button", GINT_TO_POINTER(i));
        g_signal_connect(kept.buttons_[i], "clicked", G_CALLBACK(+[](GtkButton* button, ToolbarCustomiseDialog* self) {
                             self->press(static_cast<Button>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "quelora-button"))));
                         }),
                         &kept);
    }
    // Both lists matter: Add depends on the selection on the left, Remove and the moves on the one
    // on the right.
    for (GtkTreeView* list : {kept.available_, kept.chosen_})
        g_signal_connect_swapped(gtk_tree_view_get_selection(list), "changed",
                                 G_CALLBACK(+[](ToolbarCustomiseDialog* self) { self->updateButtons(); }), &kept);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, ToolbarCustomiseDialog* self) {
                         // The list and the callback are copied out first, because destroying the
                         // window frees the controller they live in.
                         const std::vector<std::string> layout = self->chosen();
                         const Accepted accepted = self->accepted_;
                         gtk_widget_destroy(GTK_WIDGET(dialog)); // this controller goes with the window
                         // Any other response, such as Cancel or closing the window, drops the
                         // list.
                         if (response == kResponseDone && accepted)
                             accepted(layout);
                     }),
                     &kept);
    kept.updateButtons();
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    return kept;
}

std::vector<std::string> ToolbarCustomiseDialog::chosen() const
{
    return storeTexts(chosenStore_);
}

std::vector<std::string> ToolbarCustomiseDialog::available() const
{
    return storeTexts(availableStore_);
}

void ToolbarCustomiseDialog::fill(const std::vector<std::string>& chosen)
{
    // An item that may show once leaves the available list while it is on
    // the toolbar; spacers stay available.
    std::vector<std::string> available;
    // Walking allowed_ keeps the left list in its fixed order, so a removed item returns to its
    // usual place there and not to the end.
    for (const std::string& id : allowed_)
        if (CustomToolbar::repeatable(id) || !contains(chosen, id))
            available.push_back(id);
    fillStore(availableStore_, available);
    fillStore(chosenStore_, chosen);
}

// Returns -1 when nothing is selected. The lists are flat, so the first index of the path is the
// row; it points into the path and must be read before the path is freed.
int ToolbarCustomiseDialog::selectedRow(GtkTreeView* list) const
{
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list), &model, &iter))
        return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
}

// The row is brought into range: after the last of three rows is removed, row 2 becomes row 1. An
// empty list returns early, since there is no row to select and the upper bound would fall below
// the lower one.
void ToolbarCustomiseDialog::selectRow(GtkTreeView* list, int row)
{
    const int rows = gtk_tree_model_iter_n_children(gtk_tree_view_get_model(list), nullptr);
    if (rows == 0)
        return;
    GtkTreePath* path = gtk_tree_path_new_from_indices(std::clamp(row, 0, rows - 1), -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(list), path);
    gtk_tree_path_free(path);
}

// Edits a copy of the right list and then refills both stores from it. A press that cannot apply
// returns before the refill and so leaves the selection alone.
void ToolbarCustomiseDialog::press(Button which)
{
    std::vector<std::string> items = chosen();
    const int row = selectedRow(chosen_);
    int selectAfter = row;
    switch (which) {
    case Add: {
        const std::vector<std::string> offered = available();
        const int pick = selectedRow(available_);
        if (pick < 0)
            return;
        // Added after the selected toolbar item, or at the end.
        const auto at = row < 0 ? items.end() : items.begin() + row + 1;
        // Worked out before the insertion, which invalidates the iterator. With row 1 of four
        // selected the new item lands at 2; with no selection it lands at 4, the end.
        selectAfter = static_cast<int>(at - items.begin());
        items.insert(at, offered[static_cast<std::size_t>(pick)]);
        break;
    }
    case Remove:
        if (row < 0)
            return;
        // The selection keeps its row number, so the item that moves up into the gap is selected
        // next and Remove can be pressed repeatedly.
        items.erase(items.begin() + row);
        break;
    case MoveUp:
    case MoveDown: {
        const int other = which == MoveUp ? row - 1 : row + 1;
        // The row needs its own test: with no selection, moving down gives -1 + 1 = 0, which looks
        // like a valid neighbour.
        if (row < 0 || other < 0 || other >= static_cast<int>(items.size()))
            return;
        std::swap(items[static_cast<std::size_t>(row)], items[static_cast<std::size_t>(other)]);
        selectAfter = other;
        break;
    }
    case UseDefaults:
        items = defaults_;
        selectAfter = -1;
        break;
    }
    fill(items);
    if (selectAfter >= 0)
        selectRow(chosen_, selectAfter);
    // Done once the stores and the selection are final, as a selection change during the refill
    // would see half-filled lists.
    updateButtons();
}

// Mirrors the limits that press applies. With three rows, row 0 turns Move Up off, and row 2 turns
// Move Down off because 2 + 1 is not below 3. The default set button is left alone and stays
// usable.
void ToolbarCustomiseDialog::updateButtons()
{
    const int row = selectedRow(chosen_);
    const int rows = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(chosenStore_), nullptr);
    gtk_widget_set_sensitive(GTK_WIDGET(buttons_[Add]), selectedRow(available_) >= 0);
    gtk_widget_set_sensitive(GTK_WIDGET(buttons_[Remove]), row >= 0);
    gtk_widget_set_sensitive(GTK_WIDGET(buttons_[MoveUp]), row > 0);
    gtk_widget_set_sensitive(GTK_WIDGET(buttons_[MoveDown]), row >= 0 && row + 1 < rows);
}

} // namespace zkfrontend
