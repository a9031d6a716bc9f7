/*
 * Builds a panel with a toolbar of radio items above a stack of three panes and keeps the two in
 * step. An item switched on selects its pane, and a change of the stack's visible pane switches on
 * the matching item, so a change made from outside the toolbar shows there too. The names in
 * kPaneNames tie it together: they are the stack's child names, the items' labels and the data
 * each item carries. The loop between the two ends by itself, because setting a state that already
 * holds sends no further signal.
 */
#include "frontend/gtk/SmallWindows/ToolboxWindow.h"

#include <iterator>
#include <vector>

#include "frontend/gtk/SmallWindows/SideTabBar.h"
#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

namespace {
// This order is also the order of the panes array, items_ and the icons, all of which are read
// with the same index.
constexpr const char* kPaneNames[] = {ToolboxWindow::kWorlds, ToolboxWindow::kFriends, ToolboxWindow::kMessages};
constexpr const char* kPaneKey = "quelora-pane";
static_assert(std::size(kPaneNames) == SideTabBar::kIcons.size(), "one icon per pane, in the same order");
} // namespace

ToolboxWindow& ToolboxWindow::create(GtkWidget* worlds, GtkWidget* friends, GtkWidget* messages,
                                     ConfigFile* preferences)
{
    auto controller = std::make_unique<ToolboxWindow>(Key{});
    controller->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    controller->panes_ = GTK_STACK(gtk_stack_new());
    GtkWidget* const panes[] = {worlds, friends, messages};
    GtkToolbar* bar = GTK_TOOLBAR(gtk_toolbar_new());
    // Icons only: the three names side by side would not fit the docked
    // panel's width; each item's name is its tooltip.
    gtk_toolbar_set_style(bar, GTK_TOOLBAR_ICONS);
    gtk_toolbar_set_icon_size(bar, GTK_ICON_SIZE_SMALL_TOOLBAR);
    std::vector<CustomToolbar::Item> items;
    GSList* group = nullptr;
    for (std::size_t i = 0; i < std::size(kPaneNames); ++i) {
        // A missing pane gets an empty label in its place, so that the stack still has three
        // children and a child's position still matches its icon.
        GtkWidget* pane = panes[i] ? panes[i] : gtk_label_new("");
        gtk_stack_add_titled(controller->panes_, pane, kPaneNames[i], kPaneNames[i]);
        // A stack refuses to switch to a child that is not itself visible.
        gtk_widget_show(pane);
        // The toolbar's items: one selectable item per pane, labelled with its name.
        GtkToolItem* item = gtk_radio_tool_button_new(group);
        // The group is fetched anew after each item and passed to the next, which makes the items
        // exclude one another.
        group = gtk_radio_tool_button_get_group(GTK_RADIO_TOOL_BUTTON(item));
        gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), kPaneNames[i]);
        gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(item), SideTabBar::kIcons[i]);
        gtk_widget_set_tooltip_text(GTK_WIDGET(item), kPaneNames[i]);
        // The names are static strings, so the item stores the bare pointer and needs no destroy
        // function.
        g_object_set_data(G_OBJECT(item), kPaneKey, const_cast<char*>(kPaneNames[i]));
        controller->items_[i] = GTK_TOGGLE_TOOL_BUTTON(item);
        items.push_back({kPaneNames[i], item});
    }
    controller->toolbar_ = std::make_unique<CustomToolbar>(
        bar, kToolbarKey, std::move(items), std::vector<std::string>(std::begin(kPaneNames), std::end(kPaneNames)),
        preferences);
    gtk_container_add(GTK_CONTAINER(controller->box_), GTK_WIDGET(bar));
    gtk_box_pack_start(GTK_BOX(controller->box_), GTK_WIDGET(controller->panes_), TRUE, TRUE, 0);
    gtk_widget_show_all(controller->box_);

    // box_ must be set by now, as widget() names the owner. The handlers are connected afterwards,
    // so building the panel runs neither of them.
    ToolboxWindow& kept = adoptByWindow(std::move(controller));
    for (GtkToggleToolButton* item : kept.items_)
        g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkToggleToolButton* item, ToolboxWindow* self) {
                             // A switch toggles two items, the one going off and the one coming
                             // on; only the latter may select a pane.
                             if (gtk_toggle_tool_button_get_active(item))
                                 self->select(static_cast<const char*>(g_object_get_data(G_OBJECT(item), kPaneKey)));
                         }),
                         &kept);
    g_signal_connect_swapped(kept.panes_, "notify::visible-child",
                             G_CALLBACK(+[](ToolboxWindow* self) { self->paneShown(); }), &kept);
    // The first pane added may already be the visible one, in which case select sends no
    // notification; the direct call below sets the toolbar either way.
    kept.select(kWorlds);
    kept.paneShown();
    return kept;
}

void ToolboxWindow::select(const std::string& name)
{
    if (name != kWorlds && name != kFriends && name != kMessages)
        return;
    gtk_stack_set_visible_child_name(panes_, name.c_str());
}

// Empty when the stack shows no named child; item() then finds nothing and returns null.
std::string ToolboxWindow::selected() const
{
    const char* name = gtk_stack_get_visible_child_name(panes_);
    return name ? name : "";
}

GtkToggleToolButton* ToolboxWindow::item(const std::string& name) const
{
    for (std::size_t i = 0; i < std::size(kPaneNames); ++i)
        if (name == kPaneNames[i])
            return items_[i];
    return nullptr;
}

void ToolboxWindow::paneShown()
{
    // The stack drops its panes one by one while the panel is destroyed.
    if (gtk_widget_in_destruction(box_) || gtk_widget_in_destruction(GTK_WIDGET(panes_)))
        return;
    if (GtkToggleToolButton* shown = item(selected()))
        gtk_toggle_tool_button_set_active(shown, TRUE); // a radio item: the others go off
}

} // namespace zkfrontend
