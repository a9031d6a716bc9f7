#pragma once
// The graphics view's keyboard and mouse handler: GDK events in, calls on
// IWorldInput out, through the pure tables of InputMapping.h. Keeps the
// only input state the front end has: free look (toggled by releasing the
// middle button) and the click count of the last press per button.
// Main thread.

#include <array>

#include <gdk/gdk.h>

#include "frontend/gtk/WorldInput.h"

namespace zkfrontend {

class InputHandler {
public:
    // The cursor shape and pointer warping of the view; null in tests that
    // have no window.
    class IPointer {
    public:
        virtual ~IPointer() = default;
        virtual void setCursor(const char* name) = 0;
        // Moves the pointer to the middle of the view.
        virtual void warpToCenter() = 0;
    };

    InputHandler(IWorldInput& world, IPointer* pointer) : world_(world), pointer_(pointer) {}

    void key(const GdkEventKey& event);
    void button(const GdkEventButton& event, int scale);
    void motion(const GdkEventMotion& event, int scale);
    void scroll(const GdkEventScroll& event, int scale);

    bool freeLook() const { return freeLook_; }

private:
    void setCursor(const char* name);

    IWorldInput& world_;
    IPointer* pointer_;
    bool freeLook_ = false;
    bool lookCentred_ = false; // the next motion is the warp's own
    double lastX_ = 0.0;
    double lastY_ = 0.0;
    std::array<int, 4> clickCounts_{1, 1, 1, 1};
};

} // namespace zkfrontend
