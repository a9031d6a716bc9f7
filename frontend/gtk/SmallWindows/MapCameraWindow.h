#pragma once
// The map camera window: the half width of the area seen from above and
// the near and far planes of the downward view. OK hands the three numbers
// on and closes; Cancel closes. Numbers that make no view (an extent of 0
// or less, a far plane not beyond the near one) are refused in the window.
//
// Threads: main thread only.

#include <functional>

#include <gtk/gtk.h>

namespace zkfrontend {

class MapCameraWindow {
public:
    struct Parameters {
        double extent = 0.0;
        double zNear = 0.0;
        double zFar = 0.0;
    };
    using Accepted = std::function<void(const Parameters&)>;

    // The window owns the controller returned (null without the interface file).
    static MapCameraWindow* open(GtkWindow* parent, Accepted accepted);

    // The fields' numbers (0 for a field that does not hold one).
    Parameters parameters() const;
    // True when the numbers make a view.
    static bool valid(const Parameters& parameters);

    void ok();
    void cancel();

    GtkWindow* window() const { return window_; }
    GtkEntry* extentField() const { return extent_; }
    GtkEntry* zNearField() const { return zNear_; }
    GtkEntry* zFarField() const { return zFar_; }
    GtkLabel* errorLabel() const { return error_; }

private:
    struct Key {};

public:
    MapCameraWindow(Key, Accepted accepted) : accepted_(std::move(accepted)) {}

private:
    Accepted accepted_;
    GtkWindow* window_ = nullptr;
    GtkEntry* extent_ = nullptr;
    GtkEntry* zNear_ = nullptr;
    GtkEntry* zFar_ = nullptr;
    GtkLabel* error_ = nullptr;
};

} // namespace zkfrontend
