#pragma once

namespace zkdeviceinterface {
class Texture;
}

namespace zk::engine {

struct KeyEvent; // defined with the web surfaces

// Mouse input on a texture; u and v run from 0 to 1 across its width and
// height. Owned by its texture.
class ITextureMouseHandler {
public:
    virtual void move(float u, float v) = 0;
    virtual void click(int button, int clickCount, bool down, float u, float v) = 0;
    virtual void wheel(float u, float v, int deltaX, int deltaY) = 0;

protected:
    ~ITextureMouseHandler() = default;
};

class ITextureKeyboardHandler {
public:
    virtual ~ITextureKeyboardHandler() = default;
    virtual void handleKeyEvent(const KeyEvent& event) = 0;
};

// The base of every texture kind that meshes, sky, particles and overlays
// hold (in shared pointers; caches keep weak ones).
class Texture {
public:
    virtual ~Texture() = default;
    // The device texture to bind now; null: draw without this texture.
    // Render thread.
    virtual zkdeviceinterface::Texture* get() const { return nullptr; }
    virtual bool hasAlpha() const { return false; }
    virtual bool acceptsKeyboardFocus() const { return false; }
    virtual ITextureMouseHandler* getMouseHandler() { return nullptr; }
    virtual ITextureKeyboardHandler* getKeyboardHandler() { return nullptr; }
};

} // namespace zk::engine
