#pragma once
// The toolbox: a panel whose toolbar switches between three panes,
// "Worlds", "Friends" and "Messages", the shown one filling the panel below
// the toolbar; "Worlds" first. The toolbar is the user's to arrange
// (CustomToolbar, its layout saved under "toolboxToolbar"). The main window
// docks the panel in its side pane, beside the side tab bar that switches
// the same panes, so the toolbar's selection follows whichever shows a pane.
//
// Threads: main thread only.

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "frontend/gtk/CustomToolbar.h"

class ConfigFile;

namespace zkfrontend {

class ToolboxWindow {
public:
    static constexpr const char* kWorlds = "Worlds";
    static constexpr const char* kFriends = "Friends";
    static constexpr const char* kMessages = "Messages";
    // The preference that keeps the toolbar's layout.
    static constexpr const char* kToolbarKey = "toolboxToolbar";

    // The panes must have no parent yet; the panel takes them. The panel's
    // widget owns the controller returned. `preferences` keeps the toolbar's
    // layout (null: the default set, not saved).
    static ToolboxWindow& create(GtkWidget* worlds, GtkWidget* friends, GtkWidget* messages, ConfigFile* preferences);

    // Shows the named pane and hides the other two; other names change nothing.
    void select(const std::string& name);
    std::string selected() const;

    GtkWidget* widget() const { return box_; }
    GtkStack* panes() const { return panes_; }
    CustomToolbar& toolbar() { return *toolbar_; }
    // The toolbar's item of a pane (whether shown or not).
    GtkToggleToolButton* item(const std::string& name) const;

private:
    struct Key {};

public:
    explicit ToolboxWindow(Key) {}

private:
    // The toolbar's items follow the shown pane.
    void paneShown();

    GtkWidget* box_ = nullptr;
    GtkStack* panes_ = nullptr;
    GtkToggleToolButton* items_[3] = {};
    std::unique_ptr<CustomToolbar> toolbar_;
};

} // namespace zkfrontend
