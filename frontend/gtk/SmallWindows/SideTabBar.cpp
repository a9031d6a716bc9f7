/*
 * Paints a column of icons and turns clicks on it into tab changes and slides of the split's
 * divider. The factory builds the drawing area, hands it the controller and connects the handlers.
 * A click picks a tab from its height and may start a slide, which a timer carries on until the
 * divider reaches its target. The divider also moves when the user drags it, and a non-zero timer_
 * is what tells the two apart. The least width of the split's first side is lifted for a slide and
 * set again from where the slide ends.
 */
#include "frontend/gtk/SmallWindows/SideTabBar.h"

#include <algorithm>

#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

namespace {

// The stack's children in order.
GtkWidget* tabAt(GtkStack* tabs, int index)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(tabs));
    // An index past the last child gives a null item, which becomes a null widget.
    GList* item = g_list_nth(children, static_cast<guint>(index));
    GtkWidget* child = item ? GTK_WIDGET(item->data) : nullptr;
    // Frees the list cells only; the children still belong to the stack.
    g_list_free(children);
    return child;
}

// Returns -1 when the child is not in the stack, so a null visible child matches no clicked index.
int tabIndex(GtkStack* tabs, GtkWidget* child)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(tabs));
    const int index = g_list_index(children, child);
    g_list_free(children);
    return index;
}

} // namespace

SideTabBar::SideTabBar(Key, GtkPaned* split, GtkStack* tabs) : split_(split), tabs_(tabs)
{
    // GObject writes null into these fields when the objects go, so they are registered by address
    // and must be unregistered before the controller's memory is freed.
    g_object_add_weak_pointer(G_OBJECT(split_), reinterpret_cast<gpointer*>(&split_));
    g_object_add_weak_pointer(G_OBJECT(tabs_), reinterpret_cast<gpointer*>(&tabs_));
}

SideTabBar::~SideTabBar()
{
    // The timer holds a bare pointer to this controller and would call step on freed memory.
    if (timer_)
        g_source_remove(timer_);
    if (split_) {
        // The split can outlive the bar, so its position handler, which carries this pointer, has
        // to go now.
        g_signal_handlers_disconnect_by_data(split_, this);
        g_object_remove_weak_pointer(G_OBJECT(split_), reinterpret_cast<gpointer*>(&split_));
    }
    if (tabs_)
        g_object_remove_weak_pointer(G_OBJECT(tabs_), reinterpret_cast<gpointer*>(&tabs_));
}

SideTabBar& SideTabBar::create(GtkPaned* split, GtkStack* tabs)
{
    auto controller = std::make_unique<SideTabBar>(Key{}, split, tabs);
    GtkWidget* bar = gtk_drawing_area_new();
    gtk_widget_set_size_request(bar, kIconSize, -1);
    gtk_widget_add_events(bar, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    // Must be set before adoptByWindow, which asks widget() for the owner.
    controller->bar_ = bar;
    SideTabBar& kept = adoptByWindow(std::move(controller));
    kept.holdOpenWidth(!kept.collapsed());
    g_signal_connect_swapped(split, "notify::position", G_CALLBACK(+[](SideTabBar* self) { self->dividerMoved(); }),
                             &kept);
    g_signal_connect(bar, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, SideTabBar* self) -> gboolean {
                         self->draw(cr);
                         return FALSE;
                     }),
                     &kept);
    g_signal_connect(bar, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, SideTabBar* self) -> gboolean {
                         if (event->button == GDK_BUTTON_PRIMARY)
                             self->clicked(event->y);
                         return TRUE;
                     }),
                     &kept);
    return kept;
}

void SideTabBar::draw(cairo_t* cr)
{
    GtkStyleContext* style = gtk_widget_get_style_context(bar_);
    const int width = gtk_widget_get_allocated_width(bar_);
    const int height = gtk_widget_get_allocated_height(bar_);
    gtk_render_background(style, cr, 0, 0, width, height);
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    for (size_t i = 0; i < kIcons.size(); ++i) {
        // Forced to kIconSize so that each picture fills the square that clicked() computes from
        // the height: icon 2 is painted at 64. The call returns a new reference, released after
        // painting.
        GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, kIcons[i], kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
        if (!icon)
            continue; // a theme without the icon leaves its square empty
        gdk_cairo_set_source_pixbuf(cr, icon, 0, static_cast<double>(kIconSize) * static_cast<double>(i));
        cairo_paint(cr);
        g_object_unref(icon);
    }
    // The divider line along the bar's edge.
    GdkRGBA line{0.5, 0.5, 0.5, 1.0};
    gdk_cairo_set_source_rgba(cr, &line);
    cairo_set_line_width(cr, 1.0);
    // Half a pixel in, a line one unit wide covers exactly the first pixel column instead of
    // blurring over two.
    cairo_move_to(cr, 0.5, 0);
    cairo_line_to(cr, 0.5, height);
    cairo_stroke(cr);
}

bool SideTabBar::collapsed() const
{
    // The divider's position is the first side's width, whatever the
    // children inside would like.
    return !split_ || gtk_paned_get_position(split_) < kCollapsedBelow;
}

void SideTabBar::clicked(double y)
{
    // Negative heights are refused here because the cast below rounds towards zero: -5 / 32 would
    // become icon 0.
    if (!tabs_ || !split_ || y < 0)
        return;
    // For example, y = 70 gives 70 / 32 = 2.19, cut to 2, the third icon.
    const int index = static_cast<int>(y / kIconSize);
    GtkWidget* tab = tabAt(tabs_, index);
    if (index >= static_cast<int>(kIcons.size()) || !tab)
        return; // below the last icon
    const bool wasCollapsed = collapsed();
    // The shown tab's icon collapses an open pane; with the pane collapsed, the same click falls
    // through and opens it.
    if (index == tabIndex(tabs_, gtk_stack_get_visible_child(tabs_)) && !wasCollapsed) {
        animateSplitPosition(kCollapsedWidth);
        return;
    }
    gtk_stack_set_visible_child(tabs_, tab);
    if (wasCollapsed)
        animateSplitPosition(kOpenWidth);
}

void SideTabBar::holdOpenWidth(bool open)
{
    if (GtkWidget* side = split_ ? gtk_paned_get_child1(split_) : nullptr)
        gtk_widget_set_size_request(side, open ? kOpenWidth : -1, -1);
}

// Positions set by a running slide are ignored, or the least width would come back in mid-slide
// and block it.
void SideTabBar::dividerMoved()
{
    // A collapsed pane's divider dragged open: the split then moves it on
    // to the open pane's least width itself.
    if (!timer_ && !collapsed())
        holdOpenWidth(true);
}

// Called during a slide, this starts a new one from the divider's present position and keeps the
// running timer. Turned back at 116, the divider goes from 116 to 32 in a full
// kAnimationMilliseconds.
void SideTabBar::animateSplitPosition(int width)
{
    if (!split_)
        return;
    // The slide passes every width between.
    holdOpenWidth(false);
    from_ = gtk_paned_get_position(split_);
    to_ = width;
    start_ = g_get_monotonic_time();
    if (!timer_)
        timer_ = g_timeout_add(kAnimationStepMilliseconds, &SideTabBar::step, this);
}

gboolean SideTabBar::step(gpointer data)
{
    auto* self = static_cast<SideTabBar*>(data);
    if (!self->split_) {
        self->timer_ = 0;
        return G_SOURCE_REMOVE;
    }
    const double elapsed = static_cast<double>(g_get_monotonic_time() - self->start_) / 1000.0;
    // Progress comes from the clock, in milliseconds, not from counting ticks, so late ticks do
    // not lengthen the slide. The cap makes the last tick land exactly on to_.
    const double t = std::min(1.0, elapsed / kAnimationMilliseconds);
    // Opening from 32 to 200, after 50 ms t is 0.25 and the position 32 + 42 = 74.
    const int position = self->from_ + static_cast<int>((self->to_ - self->from_) * t);
    gtk_paned_set_position(self->split_, position);
    if (t < 1.0)
        return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first; the destructor must
    // not remove it again.
    self->timer_ = 0;
    self->holdOpenWidth(!self->collapsed());
    return G_SOURCE_REMOVE;
}

} // namespace zkfrontend
