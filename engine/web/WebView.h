#pragma once
// One web page flat over the whole 3D view, drawn in the 2D pass after the
// scene: a web texture (which owns the page's browser and pixels) on a 2D
// quad of the view's size. The world makes one for a page shown over the
// view, sizes it with the view and forwards input to its browser.
//
// Threads: the frame thread only (made, drawn, resized and destroyed).

#include <cstdint>
#include <memory>

#include "engine/mesh/TexturedQuad2D.h"
#include "objectpath/textures/WebTexture.h"
#include "render/device/Device.h"

namespace zk::engine {

class WebView {
public:
    // Loads the page at once (the texture's load): without a web renderer
    // the view shows a blank, fully transparent page.
    WebView(zkdeviceinterface::Device* device, const char* url, int width, int height);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // The page's browser, or null without a renderer.
    IWebRendererBrowser* getBrowser() const { return texture_->getBrowser(); }
    // The 4 bytes (BGRA, alpha last) of the page pixel at (x, y), clamped
    // into the page. A click at a pixel whose alpha is 0 goes to the world.
    std::uint32_t getColor(int x, int y, unsigned char* out) const { return texture_->getColor(x, y, out); }
    // Draws the page; the caller has set the 2D projection.
    void render();
    // New size for the page (the same browser) and a new quad of that size.
    void resize(int width, int height);

    const std::shared_ptr<WebTexture>& texture() const { return texture_; }

private:
    zkdeviceinterface::Device* device_;
    std::shared_ptr<WebTexture> texture_;
    std::unique_ptr<TexturedQuad2D> quad_;
};

} // namespace zk::engine
