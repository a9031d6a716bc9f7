#pragma once
// A texture that shows one web page: it owns one off-screen browser of the
// web page renderer, keeps the page's painted pixels, uploads what changed
// to a device dynamic texture when it is drawn, and forwards mouse and key
// input from the world to the page.
//
// Threads: paints and navigation questions arrive on the renderer's
// user-interface thread (the main thread); load(), get() and update() run on
// the render thread; resize() and input on the main thread. One mutex guards
// the pixels, their size and the dirty list. The destructor may run on any
// thread: once the browser's destroy() has returned no paint can arrive, and
// the device texture is released through the render-task queue when given.

#include "foundation/Mutex.h"
#include "objectpath/textures/KeyEvent.h"
#include "objectpath/textures/RenderTaskQueue.h"
#include "objectpath/textures/Texture.h"
#include "objectpath/textures/WebRendererInterface.h"
#include "render/device/Device.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zk::engine {

class WebTexture : public Texture {
public:
    // Page sizes come from world content: each side is kept within 1 .. kMaxSide.
    static constexpr int kMaxSide = 4096;

    // Answers whether a navigation of the page is cancelled (true) or goes on.
    using NavigationFilter = std::function<bool(const std::string& url)>;

    class MouseHandler final : public ITextureMouseHandler {
    public:
        explicit MouseHandler(WebTexture& texture) : texture_(texture) {}
        void move(float u, float v) override;
        // Only the left button (0) reaches the page, always with one click.
        void click(int button, int clickCount, bool down, float u, float v) override;
        void wheel(float u, float v, int deltaX, int deltaY) override;

    private:
        WebTexture& texture_;
    };

    class KeyboardHandler final : public ITextureKeyboardHandler {
    public:
        explicit KeyboardHandler(WebTexture& texture) : texture_(texture) {}
        void handleKeyEvent(const KeyEvent& event) override;

    private:
        WebTexture& texture_;
    };

    class RendererCallbacks final : public IBrowserCallbacks {
    public:
        explicit RendererCallbacks(WebTexture& texture) : texture_(texture) {}
        virtual ~RendererCallbacks() = default;
        void paintRect(const Rect* rects, int count, const void* bgra, int width, int height) override;
        void popup(const char*, int, int) override {}
        bool onBeforeBrowse(const char* url) override;

    private:
        WebTexture& texture_;
    };

    WebTexture(std::string url, int width, int height, bool acceptsKeyboardFocus, bool muted,
               std::shared_ptr<IRenderTaskQueue> releaseQueue = nullptr);
    ~WebTexture() override;
    WebTexture(const WebTexture&) = delete;
    WebTexture& operator=(const WebTexture&) = delete;

    // Render thread: uploads what changed, then answers the device texture
    // (null before load or without a renderer).
    zkdeviceinterface::Texture* get() const override;
    bool acceptsKeyboardFocus() const override { return acceptsKeyboardFocus_; }
    ITextureMouseHandler* getMouseHandler() override { return &mouseHandler_; }
    ITextureKeyboardHandler* getKeyboardHandler() override { return &keyboardHandler_; }
    // Render thread: makes the browser and the device texture and starts the
    // page. Without a renderer, or when the device refuses the texture, the
    // texture stays blank for good. A second call does nothing.
    virtual void load(zkdeviceinterface::Device* device);

    // Render thread: uploads the bounding box of the rectangles painted since
    // the last upload, if any; at most one upload per call.
    void update() const;
    // Main thread (with the render thread's device): new page size, keeping
    // the overlap of the old pixels; the page repaints at the new size.
    void resize(int width, int height);
    void setOnBeforeBrowseHandler(NavigationFilter filter);
    IWebRendererBrowser* getBrowser() const { return browser_.load(); }
    // The pixel at (x, y), each clamped into the page, as its 4 bytes (also
    // written to out when out is not null) read as one 32-bit value.
    std::uint32_t getColor(int x, int y, unsigned char* out) const;

    int width() const;
    int height() const;
    const std::string& url() const { return url_; }

private:
    // Page pixel coordinates of texture coordinates; false when outside.
    bool toPixel(float u, float v, int& x, int& y) const;
    void paint(const IBrowserCallbacks::Rect& rect, const std::uint8_t* bgra, int bufferWidth, int bufferHeight);
    bool filterNavigation(const char* url);
    void releaseDeviceTexture();

    MouseHandler mouseHandler_;
    KeyboardHandler keyboardHandler_;
    mutable ZKMutex mutex_;
    int width_;
    int height_;
    const bool acceptsKeyboardFocus_;
    const bool muted_;
    const std::string url_;
    std::vector<std::uint8_t> pixels_;                   // BGRA, rows top to bottom; empty until load()
    mutable std::vector<IBrowserCallbacks::Rect> dirty_; // painted, not yet uploaded
    NavigationFilter filter_;
    std::atomic<zkdeviceinterface::Device::DynamicTexture*> deviceTexture_{nullptr};
    std::atomic<IWebRendererBrowser*> browser_{nullptr};
    std::unique_ptr<RendererCallbacks> callbacks_;
    std::shared_ptr<IRenderTaskQueue> releaseQueue_;
};

} // namespace zk::engine
