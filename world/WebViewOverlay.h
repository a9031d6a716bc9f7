#pragma once
// The full-view web overlay on the engine's web view: the page of the world
// setting "web_overlay" over the 3D view. The world makes it when the web
// page renderer is available; input reaches its browser through view().
// Render thread only.

#include <memory>
#include <string>

#include "engine/web/WebView.h"
#include "world/WorldParts.h"

namespace zk {

class WebViewOverlay final : public IWebOverlay {
public:
    WebViewOverlay(zkdeviceinterface::Device* device, const std::string& url, int width, int height)
        : view_(std::make_unique<zk::engine::WebView>(device, url.c_str(), width, height))
    {
    }

    void render() override { view_->render(); }
    void resize(int width, int height) override { view_->resize(width, height); }
    zk::engine::WebView& view() { return *view_; }

private:
    std::unique_ptr<zk::engine::WebView> view_;
};

} // namespace zk
