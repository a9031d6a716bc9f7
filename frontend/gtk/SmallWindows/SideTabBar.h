#pragma once
// A narrow bar of 32-pixel icons beside a collapsible pane: clicking an
// icon shows that tab of the pane, opening the pane when it was collapsed;
// clicking the shown tab's icon again collapses the pane down to the bar.
// The pane opens and closes by moving the split's divider smoothly.
//
// Layout: the split's first child holds the bar and, next to it, the tab
// stack in a container that may be narrower than the stack (the stack cut
// off on its right), so that the divider at kCollapsedWidth leaves the
// whole bar showing and nothing else. Open, the pane is never narrower
// than kOpenWidth: the divider dragged stops there (and a collapsed pane's
// divider dragged opens it that wide), so a tab laid out for that width
// shows whole; only the sliding divider passes narrower widths.
//
// Threads: main thread only.

#include <array>
#include <string>

#include <gtk/gtk.h>

namespace zkfrontend {

class SideTabBar {
public:
    static constexpr int kIconSize = 32;
    // The divider's position with the pane collapsed and opened.
    static constexpr int kCollapsedWidth = 32;
    static constexpr int kOpenWidth = 200;
    // The pane counts as collapsed while its side of the split is narrower
    // than this.
    static constexpr int kCollapsedBelow = 33;
    static constexpr int kAnimationMilliseconds = 200;
    static constexpr int kAnimationStepMilliseconds = 16;
    // The icons, top to bottom: worlds, friends, messages.
    static constexpr std::array<const char*, 3> kIcons{"network-workgroup", "avatar-default", "mail-unread"};

    // Makes the bar's widget for the split and the stack (not owned). The
    // widget owns the controller returned; pack widget() into the split's
    // first child.
    static SideTabBar& create(GtkPaned* split, GtkStack* tabs);
    ~SideTabBar();
    SideTabBar(const SideTabBar&) = delete;
    SideTabBar& operator=(const SideTabBar&) = delete;

    GtkWidget* widget() const { return bar_; }
    // What a click at height y (from the bar's top) does.
    void clicked(double y);
    bool collapsed() const;
    bool animating() const { return timer_ != 0; }
    // Moves the divider to `width` over kAnimationMilliseconds.
    void animateSplitPosition(int width);

private:
    struct Key {};

public:
    SideTabBar(Key, GtkPaned* split, GtkStack* tabs);

private:
    static gboolean step(gpointer self);
    void draw(cairo_t* cr);
    // The split's first side holds kOpenWidth (open) or only what its
    // children ask (collapsed, or while the divider slides).
    void holdOpenWidth(bool open);
    void dividerMoved();

    GtkWidget* bar_ = nullptr;
    GtkPaned* split_ = nullptr; // weak pointer: null once the split is gone
    GtkStack* tabs_ = nullptr;  // weak pointer
    guint timer_ = 0;
    int from_ = 0;
    int to_ = 0;
    gint64 start_ = 0;
};

} // namespace zkfrontend
