#include "engine/web/WebView.h"

#include <glm/glm.hpp>

namespace zk::engine {

WebView::WebView(zkdeviceinterface::Device* device, const char* url, int width, int height)
    : device_(device), texture_(std::make_shared<WebTexture>(url ? url : "", width, height, false, false))
{
    texture_->load(device_);
    quad_ = std::make_unique<TexturedQuad2D>(device_, texture_, float(width), float(height));
}

WebView::~WebView()
{
    // The quad (and its share of the texture) first; the texture, and with
    // it the browser, goes when its last share goes.
    quad_.reset();
}

void WebView::render()
{
    if (!device_)
        return;
    device_->setWorldMatrix(glm::dmat4(1.0));
    quad_->render();
}

void WebView::resize(int width, int height)
{
    // The texture first, so that the new quad shows the page at its new size.
    texture_->resize(width, height);
    quad_ = std::make_unique<TexturedQuad2D>(device_, texture_, float(width), float(height));
}

} // namespace zk::engine
