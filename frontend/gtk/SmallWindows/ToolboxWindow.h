#pragma once
// The toolbox: a small window whose switcher shows one of three panes,
// "Worlds", "Friends" or "Messages", filling the window; "Worlds" first.
//
// Threads: main thread only.

#include <string>

#include <gtk/gtk.h>

namespace zkfrontend {

class ToolboxWindow {
public:
    static constexpr const char* kWorlds = "Worlds";
    static constexpr const char* kFriends = "Friends";
    static constexpr const char* kMessages = "Messages";

    // The panes must have no parent yet; the window takes them. The window
    // owns the controller returned.
    static ToolboxWindow& open(GtkWindow* parent, GtkWidget* worlds, GtkWidget* friends, GtkWidget* messages);

    // Shows the named pane and hides the other two; other names change nothing.
    void select(const std::string& name);
    std::string selected() const;

    GtkWindow* window() const { return window_; }
    GtkStack* panes() const { return panes_; }

private:
    struct Key {};

public:
    explicit ToolboxWindow(Key) {}

private:
    GtkWindow* window_ = nullptr;
    GtkStack* panes_ = nullptr;
};

} // namespace zkfrontend
