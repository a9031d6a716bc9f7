/*
 * Mirrors a web page into a device texture through a pixel buffer in memory. load() creates the
 * browser and the device texture; from then on paintRect hands each rectangle to paint(), which
 * copies pixels into pixels_ and notes the rectangle in dirty_, and get() calls update() to upload
 * them. Input runs the other way: the mouse handler turns texture coordinates into page pixels
 * with toPixel() and calls the browser. mutex_ is released before the browser's initialize and
 * resize and before the navigation filter, since these may call back into the texture.
 */
#include "objectpath/textures/WebTexture.h"

#include "foundation/Log.h"
#include "objectpath/textures/WebRendererPlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zk::engine {

namespace {

using Device = zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

constexpr int kBytesPerPixel = 4;
constexpr int kLeftButton = 0;

int clampSide(int side)
{
    return std::clamp(side, 1, WebTexture::kMaxSide);
}

// The factors are widened before they are multiplied; the largest page, 4096 by 4096, needs
// 67108864 bytes.
size_t bufferBytes(int width, int height)
{
    return static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel;
}

// x, y, right and bottom of a rectangle as 64-bit values, so that no sum of
// renderer-given numbers overflows.
struct Span {
    long long left, top, right, bottom;
};

Span spanOf(const IBrowserCallbacks::Rect& r)
{
    return {r.x, r.y, static_cast<long long>(r.x) + r.width, static_cast<long long>(r.y) + r.height};
}

// The result can be inverted when the rectangle lies outside: left 300 and right 320 clipped to a
// width of 256 give left 300 and right 256. Callers therefore test right > left and bottom > top
// before they use it.
Span clip(Span s, long long width, long long height)
{
    return {std::max(s.left, 0LL), std::max(s.top, 0LL), std::min(s.right, width), std::min(s.bottom, height)};
}

} // namespace

// Clamping here and in resize() keeps both sides at 1 or more, which getColor() relies on when it
// clamps to width_ - 1. A request for 0 by 9000 becomes 1 by 4096.
WebTexture::WebTexture(std::string url, int width, int height, bool acceptsKeyboardFocus, bool muted,
                       std::shared_ptr<IRenderTaskQueue> releaseQueue)
    : mouseHandler_(*this), keyboardHandler_(*this), width_(clampSide(width)), height_(clampSide(height)),
      acceptsKeyboardFocus_(acceptsKeyboardFocus), muted_(muted), url_(std::move(url)),
      releaseQueue_(std::move(releaseQueue))
{
}

WebTexture::~WebTexture()
{
    // The browser's destroy() returns only when no paint or navigation call
    // can reach the callbacks any more, so the members below may go after it.
    if (IWebRendererBrowser* browser = browser_.exchange(nullptr))
        browser->destroy();
    else
        LOG_WARNING("Deleting WebTexture without browser\n");
    releaseDeviceTexture();
}

void WebTexture::releaseDeviceTexture()
{
    // The exchange leaves null behind, so a second call finds nothing to release. The task
    // captures the raw device texture and not this object, so it does not depend on the WebTexture
    // still existing when it runs.
    Device::DynamicTexture* texture = deviceTexture_.exchange(nullptr);
    if (!texture)
        return;
    // The frame being drawn may still bind it.
    runOnRenderThread(releaseQueue_, [texture] { texture->release(); });
}

void WebTexture::load(zkdeviceinterface::Device* device)
{
    // Either pointer being set means the page has already been started, and a null device leaves
    // everything as it was.
    if (!device || deviceTexture_.load() || browser_.load())
        return;
    IWebRendererApp* app = WebRendererPlugin::getInstance(true);
    IWebRendererBrowser* browser = app ? app->createBrowser() : nullptr;
    if (!browser)
        return;

    // Both formats store a pixel in the 4 bytes that kBytesPerPixel assumes, so the choice does
    // not affect the copying code.
    const int format = device->getDeviceCaps().has(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8))
                           ? Device::TF_SRGB_BGRA8
                           : Device::TF_BGRA8;
    int width = 0;
    int height = 0;
    Device::DynamicTexture* texture = nullptr;
    {
        ZKMutex::Lock lock(mutex_);
        width = width_;
        height = height_;
        // The page's pixels exist from its start only: a surface still
        // waiting for its page costs nothing of its size.
        pixels_.assign(bufferBytes(width, height), 0);
        // The zeroed buffer is uploaded right away, which gives the texture defined content before
        // the first paint arrives.
        texture = device->createDynamicTexture(static_cast<Device::TEXTUREFORMAT>(format), width, height);
        if (texture)
            texture->copySubImage(pixels_.data(), 0, 0, width, height, width * kBytesPerPixel);
    }
    if (!texture) {
        // The browser has not been stored in browser_ yet, so this local pointer has to end it.
        // Emptying pixels_ afterwards makes getColor() answer 0 again, and get() keeps returning
        // null.
        browser->destroy();
        ZKMutex::Lock lock(mutex_);
        pixels_ = {};
        return;
    }
    // The device texture, the callbacks and the browser pointer are all in place before
    // initialize, because a paint or a navigation question may arrive while that call is still
    // running.
    deviceTexture_.store(texture);
    callbacks_ = std::make_unique<RendererCallbacks>(*this);
    browser_.store(browser);
    // Outside the lock: a renderer may paint from inside initialize.
    browser->initialize(url_.c_str(), width, height, callbacks_.get());
    if (muted_)
        browser->setMuted(true);
}

zkdeviceinterface::Texture* WebTexture::get() const
{
    update();
    return deviceTexture_.load();
}

void WebTexture::update() const
{
    Device::DynamicTexture* texture = deviceTexture_.load();
    if (!texture)
        return;
    ZKMutex::Lock lock(mutex_);
    if (dirty_.empty())
        return;
    // The box starts from the first rectangle and not from zeros, which would stretch it to the
    // top left corner. Rectangles 10..20 and 50..60 across give one box 10..60, so unchanged
    // pixels between them are uploaded too.
    Span box = spanOf(dirty_.front());
    for (const IBrowserCallbacks::Rect& rect : dirty_) {
        const Span s = spanOf(rect);
        box = {std::min(box.left, s.left), std::min(box.top, s.top), std::max(box.right, s.right),
               std::max(box.bottom, s.bottom)};
    }
    dirty_.clear();
    // dirty_ holds rectangles as the renderer gave them, and some may date from before a resize to
    // a smaller page. Clipping to the present size keeps the upload inside both pixels_ and the
    // texture.
    box = clip(box, width_, height_);
    if (box.right <= box.left || box.bottom <= box.top)
        return;
    // On a page 256 wide, a box starting at left 10, top 2 begins at byte (2 * 256 + 10) * 4 =
    // 2088. The last argument of the upload is the length of a full page row, since the box's rows
    // are not adjacent in pixels_.
    const size_t offset = (static_cast<size_t>(box.top) * width_ + static_cast<size_t>(box.left)) * kBytesPerPixel;
    texture->copySubImage(pixels_.data() + offset, static_cast<int>(box.left), static_cast<int>(box.top),
                          static_cast<int>(box.right - box.left), static_cast<int>(box.bottom - box.top),
                          width_ * kBytesPerPixel);
}

void WebTexture::paint(const IBrowserCallbacks::Rect& rect, const std::uint8_t* bgra, int bufferWidth, int bufferHeight)
{
    ZKMutex::Lock lock(mutex_);
    // Within the page and within the renderer's buffer, which during a
    // resize may be smaller than the page.
    const Span s = clip(clip(spanOf(rect), width_, height_), std::max(bufferWidth, 0), std::max(bufferHeight, 0));
    // An empty pixels_ means that load() has not run or has failed, so there is nowhere to copy
    // to.
    if (bgra && !pixels_.empty() && s.right > s.left && s.bottom > s.top) {
        const size_t rowBytes = static_cast<size_t>(s.right - s.left) * kBytesPerPixel;
        // Source and target rows differ in length when the buffer and the page differ in width, so
        // each row is copied alone. With a buffer 100 wide and a page 200 wide, a full-width
        // rectangle copies 400 bytes per row, stepping 400 bytes in the source and 800 in the
        // target.
        for (long long y = s.top; y < s.bottom; ++y) {
            const std::uint8_t* from = bgra + (static_cast<size_t>(y) * bufferWidth + static_cast<size_t>(s.left)) *
                                                  kBytesPerPixel;
            std::uint8_t* to = pixels_.data() +
                               (static_cast<size_t>(y) * width_ + static_cast<size_t>(s.left)) * kBytesPerPixel;
            std::memcpy(to, from, rowBytes);
        }
    }
    // The rectangle is stored unclipped, and also when nothing was copied; update() clips the box
    // it builds from the list.
    dirty_.push_back(rect);
}

void WebTexture::resize(int width, int height)
{
    Device::DynamicTexture* texture = deviceTexture_.load();
    if (!texture)
        return;
    width = clampSide(width);
    height = clampSide(height);
    {
        ZKMutex::Lock lock(mutex_);
        // Done under the lock together with the change of pixels_ and the size, so that update()
        // cannot upload rows of the old width into a texture of the new one.
        texture->resize(width, height);
        std::vector<std::uint8_t> resized(bufferBytes(width, height), 0);
        // Only the shared part survives. Going from 300 by 200 to 200 by 400 keeps 200 rows of 800
        // bytes each, and rows 200 to 399 stay zero.
        const size_t rowBytes = static_cast<size_t>(std::min(width, width_)) * kBytesPerPixel;
        for (int y = 0; y < std::min(height, height_); ++y)
            std::memcpy(resized.data() + static_cast<size_t>(y) * width * kBytesPerPixel,
                        pixels_.data() + static_cast<size_t>(y) * width_ * kBytesPerPixel, rowBytes);
        pixels_ = std::move(resized);
        width_ = width;
        height_ = height;
        // The whole page goes up, not just the overlap, so the newly added area shows zeros until
        // the page repaints.
        texture->copySubImage(pixels_.data(), 0, 0, width, height, width * kBytesPerPixel);
    }
    // Outside the lock: the renderer may repaint from inside resize.
    if (IWebRendererBrowser* browser = browser_.load())
        browser->resize(width, height);
}

void WebTexture::setOnBeforeBrowseHandler(NavigationFilter filter)
{
    ZKMutex::Lock lock(mutex_);
    filter_ = std::move(filter);
}

bool WebTexture::filterNavigation(const char* url)
{
    NavigationFilter filter;
    {
        ZKMutex::Lock lock(mutex_);
        filter = filter_;
    }
    // Called outside the lock and from a copy: the filter may act on the
    // world, even resize or drop this texture.
    return filter ? filter(url ? url : "") : false;
}

std::uint32_t WebTexture::getColor(int x, int y, unsigned char* out) const
{
    std::uint8_t bytes[kBytesPerPixel];
    {
        ZKMutex::Lock lock(mutex_);
        // Clamping and reading share one lock, since a resize in between could leave x and y
        // outside the new buffer.
        x = std::clamp(x, 0, width_ - 1);
        y = std::clamp(y, 0, height_ - 1);
        if (pixels_.empty())
            std::memset(bytes, 0, kBytesPerPixel);
        else
            std::memcpy(bytes, pixels_.data() + (static_cast<size_t>(y) * width_ + x) * kBytesPerPixel, kBytesPerPixel);
    }
    if (out)
        std::memcpy(out, bytes, kBytesPerPixel);
    // Copied bytewise, so the value follows the machine's byte order: on a little-endian machine
    // blue is the lowest byte.
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, kBytesPerPixel);
    return value;
}

int WebTexture::width() const
{
    ZKMutex::Lock lock(mutex_);
    return width_;
}

int WebTexture::height() const
{
    ZKMutex::Lock lock(mutex_);
    return height_;
}

bool WebTexture::toPixel(float u, float v, int& x, int& y) const
{
    ZKMutex::Lock lock(mutex_);
    // In double and compared before converting: NaN and huge values fail
    // the comparisons instead of becoming undefined integers.
    const double px = static_cast<double>(width_) * u;
    const double py = static_cast<double>(height_) * v;
    // The upper edge is excluded: at width 512, u = 0.5 gives pixel 256, while u = 1.0 gives 512,
    // one past the last column, and returns false. x and y are written only on success.
    if (!(px >= 0.0 && px < width_ && py >= 0.0 && py < height_))
        return false;
    x = static_cast<int>(px);
    y = static_cast<int>(py);
    return true;
}

void WebTexture::MouseHandler::move(float u, float v)
{
    int x = 0;
    int y = 0;
    IWebRendererBrowser* browser = texture_.getBrowser();
    if (browser && texture_.toPixel(u, v, x, y))
        browser->sendMouseMoved(x, y);
}

void WebTexture::MouseHandler::click(int button, int /*clickCount*/, bool down, float u, float v)
{
    int x = 0;
    int y = 0;
    IWebRendererBrowser* browser = texture_.getBrowser();
    if (button != kLeftButton || !browser || !texture_.toPixel(u, v, x, y))
        return;
    if (down)
        browser->sendMouseDown(kLeftButton, x, y, 1);
    else
        browser->sendMouseUp(kLeftButton, x, y, 1);
}

void WebTexture::MouseHandler::wheel(float u, float v, int deltaX, int deltaY)
{
    int x = 0;
    int y = 0;
    IWebRendererBrowser* browser = texture_.getBrowser();
    if (browser && texture_.toPixel(u, v, x, y))
        browser->sendMouseWheel(x, y, deltaX, deltaY);
}

void WebTexture::KeyboardHandler::handleKeyEvent(const KeyEvent& event)
{
    IWebRendererBrowser* browser = texture_.getBrowser();
    if (!browser)
        return;
    const IWebRendererBrowser::KeyEvent record{event.type, event.modifiers, event.nativeKeyCode, event.windowsKeyCode,
                                               event.character};
    browser->sendKeyEvent(record);
}

void WebTexture::RendererCallbacks::paintRect(const Rect* rects, int count, const void* bgra, int width, int height)
{
    if (!rects)
        return;
    // The lock is taken per rectangle inside paint(), so an upload may fall between two rectangles
    // of one call; the later ones then wait for the next update(). A null bgra copies nothing but
    // still marks its rectangles.
    for (int i = 0; i < count; ++i)
        texture_.paint(rects[i], static_cast<const std::uint8_t*>(bgra), width, height);
}

bool WebTexture::RendererCallbacks::onBeforeBrowse(const char* url)
{
    return texture_.filterNavigation(url);
}

} // namespace zk::engine
