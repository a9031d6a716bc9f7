#pragma once
// The teleport-to-coordinates window: x, the height of the avatar's feet and
// z, filled from where the avatar stands. Teleport keeps the current place
// in the teleport history and puts the avatar at the typed coordinates,
// slightly above the typed height so that it does not start inside the
// ground; a height field left empty puts it on the ground there when that
// stands higher (a hill). The heading stays, and the server learns the new
// position with the next position update. Cancel closes.
//
// Threads: main thread only.

#include <functional>

#include <glm/vec3.hpp>
#include <gtk/gtk.h>

class World;

namespace zkfrontend {

class TeleportCoordinatesWindow {
public:
    // Feet height below the eye.
    static constexpr double kAvatarHeight = 0.175;
    // Added to the typed height when the avatar is put there.
    static constexpr double kDropHeight = 0.2;

    struct Actions {
        // The world in force when Teleport is pressed (null: none).
        std::function<World*()> world;
        // Keeps the current place in the teleport history.
        std::function<void()> addHistory;
    };

    // The window owns the controller returned (null without the interface
    // file). The fields show the current world's eye position.
    static TeleportCoordinatesWindow* open(GtkWindow* parent, Actions actions);

    // The typed feet position (0 for a field that holds no number).
    glm::dvec3 typed() const;
    // Nothing but blanks in the height field: no altitude was given.
    bool heightLeftEmpty() const;
    void teleport();
    void cancel();

    GtkWindow* window() const { return window_; }
    GtkEntry* xField() const { return x_; }
    GtkEntry* yField() const { return y_; }
    GtkEntry* zField() const { return z_; }

private:
    struct Key {};

public:
    TeleportCoordinatesWindow(Key, Actions actions) : actions_(std::move(actions)) {}

private:
    Actions actions_;
    GtkWindow* window_ = nullptr;
    GtkEntry* x_ = nullptr;
    GtkEntry* y_ = nullptr;
    GtkEntry* z_ = nullptr;
};

} // namespace zkfrontend
