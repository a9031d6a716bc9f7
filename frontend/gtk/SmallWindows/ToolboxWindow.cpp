#include "frontend/gtk/SmallWindows/ToolboxWindow.h"

#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

namespace {
constexpr int kDefaultWidth = 260;
constexpr int kDefaultHeight = 420;
} // namespace

ToolboxWindow& ToolboxWindow::open(GtkWindow* parent, GtkWidget* worlds, GtkWidget* friends, GtkWidget* messages)
{
    auto controller = std::make_unique<ToolboxWindow>(Key{});
    controller->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(controller->window_, "Toolbox");
    gtk_window_set_type_hint(controller->window_, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_default_size(controller->window_, kDefaultWidth, kDefaultHeight);
    controller->panes_ = GTK_STACK(gtk_stack_new());
    struct Pane {
        GtkWidget* widget;
        const char* name;
        const char* icon;
    };
    const Pane panes[] = {
        {worlds, kWorlds, "network-workgroup"},
        {friends, kFriends, "avatar-default"},
        {messages, kMessages, "mail-unread"},
    };
    for (const Pane& pane : panes) {
        GtkWidget* widget = pane.widget ? pane.widget : gtk_label_new("");
        gtk_stack_add_titled(controller->panes_, widget, pane.name, pane.name);
        gtk_container_child_set(GTK_CONTAINER(controller->panes_), widget, "icon-name", pane.icon, nullptr);
        gtk_widget_show(widget);
    }
    GtkWidget* switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), controller->panes_);
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_add(GTK_CONTAINER(box), switcher);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(controller->panes_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(controller->window_), box);

    ToolboxWindow& kept = adoptByWindow(std::move(controller));
    kept.select(kWorlds);
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    gtk_widget_show_all(GTK_WIDGET(kept.window_));
    gtk_window_present(kept.window_);
    return kept;
}

void ToolboxWindow::select(const std::string& name)
{
    if (name != kWorlds && name != kFriends && name != kMessages)
        return;
    gtk_stack_set_visible_child_name(panes_, name.c_str());
}

std::string ToolboxWindow::selected() const
{
    const char* name = gtk_stack_get_visible_child_name(panes_);
    return name ? name : "";
}

} // namespace zkfrontend
