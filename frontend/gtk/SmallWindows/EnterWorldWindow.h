#pragma once
// The enter-world window: a world name; OK hands it on and closes, Cancel
// closes. The main window's "teleport to world" uses it.
//
// Threads: main thread only.

#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace zkfrontend {

class EnterWorldWindow {
public:
    using Accepted = std::function<void(const std::string& world)>;

    // The window owns the controller returned (null without the interface file).
    static EnterWorldWindow* open(GtkWindow* parent, Accepted accepted);

    std::string world() const { return gtk_entry_get_text(world_); }
    void ok();
    void cancel();

    GtkWindow* window() const { return window_; }
    GtkEntry* worldField() const { return world_; }

private:
    struct Key {};

public:
    EnterWorldWindow(Key, Accepted accepted) : accepted_(std::move(accepted)) {}

private:
    Accepted accepted_;
    GtkWindow* window_ = nullptr;
    GtkEntry* world_ = nullptr;
};

} // namespace zkfrontend
