#pragma once
// What the graphics view's input handlers ask of the world: the world's
// key, mouse and selection calls, plus the front end's own reactions (chat
// focus, cursor shape, pointer warping). The program connects it to the
// current world of the universe session; tests record the calls.
// Main thread, inside the view's render lock.

#include "objectpath/textures/KeyEvent.h"

namespace zkfrontend {

class IWorldInput {
public:
    virtual ~IWorldInput() = default;

    // --- keys ---
    virtual void sendKeyEvent(const zk::engine::KeyEvent& event) = 0;
    virtual void keyDown(int code) = 0;
    virtual void keyUp(int code) = 0;
    virtual void resetKeys() = 0;
    virtual void focusChat() = 0;

    // --- mouse (device pixels, origin top left) ---
    virtual void mouseDown(int button, int x, int y, int clickCount) = 0;
    // True when the release went to the web overlay.
    virtual bool mouseUp(int button, int x, int y, int clickCount) = 0;
    // The cursor kind for the pointer's position.
    virtual int mouseMoved(int x, int y) = 0;
    virtual void mouseWheel(int x, int y, int deltaX, int deltaY) = 0;
    virtual void buildKeyPress(int key) = 0;
    // Selects the nearest object under the point for building (all objects
    // of its cell with `wholeCell`); `replace` false extends the selection.
    virtual void selectAt(int x, int y, bool wholeCell, bool replace) = 0;
    // Offers every object under the point, nearest first, in a "Select
    // object" menu; the one chosen is selected (`replace` false extends).
    virtual void chooseAt(int x, int y, bool replace) = 0;
    // Free-look movement for the mouse-input filter.
    virtual void mouseLook(double deltaX, double deltaY) = 0;
};

} // namespace zkfrontend
