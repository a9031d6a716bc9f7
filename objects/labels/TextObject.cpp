/*
 * Turns a string into a cleaned, cut and rasterised label texture at construction, then leaves the
 * drawing to later steps. load() queues upload(), which loads the texture and makes buffer_;
 * update() projects the anchor into screen_; render() draws the rectangle there. The steps share
 * no state flag: a null texture_ or buffer_ marks what has not happened, and each step returns
 * early on it. Both resources carry a deleter that holds the render-task queue, so the queue
 * object lives at least as long as they do.
 */
#include "objects/labels/TextObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/ConfigFile.h"
#include "foundation/names/StrangerText.h"
#include "objectpath/textures/RenderTaskQueue.h"
#include "objectpath/textures/SignTextRendererPango.h"
#include "objectpath/textures/SignTexture.h"
#include "objects/StandardObjectServices.h"
#include "objects/labels/LabelPlateColours.h"
#include "objects/labels/RenderThreadRelease.h"
#include "render/device/Device.h"

namespace zkobjects {

namespace {

using zkdeviceinterface::Device;

constexpr unsigned char kWhite = 255;
constexpr unsigned char kTransparent = 0;
// Past the far plane, or behind the eye (where projections give depth 2).
constexpr double kFarthestDepth = 1.0;

bool isUtf8Continuation(char c)
{
    // The top two bits of a continuation byte are 10. In the pair C3 A9, A9 & C0 is 80 and
    // matches, while the lead byte C3 gives C0 and does not.
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

struct SignTextureDeleter {
    std::shared_ptr<zk::engine::IRenderTaskQueue> queue;
    // Wraps the raw pointer in a unique_ptr again, so that ownership passes whole to
    // freeOnRenderThread.
    void operator()(CSignTexture* texture) const { freeOnRenderThread(queue, std::unique_ptr<CSignTexture>(texture)); }
};

struct BufferDeleter {
    std::shared_ptr<zk::engine::IRenderTaskQueue> queue;
    void operator()(zkdeviceinterface::Buffer* buffer) const
    {
        freeOnRenderThread(queue, zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>(buffer));
    }
};

// The preferred label size, held within 1..kMaxFontSize.
int fontSize(const ConfigFile& preferences)
{
    return std::clamp(preferences.getInteger(TextObject::kFontSizeKey, TextObject::kDefaultFontSize), 1,
                      TextObject::kMaxFontSize);
}

} // namespace

zk::NameColours TextObject::labelColours()
{
    const unsigned char* plate = LabelPlateColours::kFill;
    return {{kWhite, kWhite, kWhite}, {plate[0], plate[1], plate[2]}};
}

zk::NameFont TextObject::labelFont(const ConfigFile& preferences)
{
    const zk::texture::platform::SignTextStyle style; // as labels draw
    char size[32];
    // %g drops trailing zeros: a size of 9.0 is written ", 9px", a size of 9.5 ", 9.5px".
    std::snprintf(size, sizeof size, ", %gpx", CSignTexture::pointsOf(fontSize(preferences)));
    zk::NameFont font;
    font.description = style.family + size;
    // Same key and default as in labelTexture(). Change both together, or names are judged in
    // another font than the one they are drawn in.
    font.antialias = preferences.getBool(kAntialiasKey, false) ? zk::NameFont::Antialias::Grey
                                                               : zk::NameFont::Antialias::Off;
    font.hintMetrics = style.hintMetrics ? zk::NameFont::HintMetrics::On : zk::NameFont::HintMetrics::Off;
    // A name label shortens a name wider than this (CSignTexture::generate).
    font.maxWidth = static_cast<int>(CSignTexture::kMaxShownNameEms * CSignTexture::pointsOf(fontSize(preferences)));
    return font;
}

std::string TextObject::labelText(const std::string& text, bool shown)
{
    std::string line = shown ? text : zk::oneLineText(text);
    // Past this test line[kMaxTextBytes] exists. If that byte continues a character, the cut would
    // split it, so the end moves back to the character's first byte, which goes too. A three-byte
    // character at 255 to 257 gives a cut at 255. Text of nothing but continuation bytes ends up
    // empty.
    if (line.size() > kMaxTextBytes) {
        std::size_t end = kMaxTextBytes;
        while (end > 0 && isUtf8Continuation(line[end]))
            --end;
        line.resize(end);
    }
    return line;
}

TextObject::Rectangle TextObject::rectangle(double w, double h, double tw, double th)
{
    const auto f = [](double v) { return static_cast<float>(v); };
    // The share of the texture that the text covers: 100 pixels of text on a 128 pixel texture
    // give 0.78125. A texture side of zero gives 0 instead of a division by zero. The top edge
    // takes v and the bottom edge 0.
    const float u = tw > 0.0 ? f(w / tw) : 0.0f;
    const float v = th > 0.0 ? f(h / th) : 0.0f;
    // Position, normal (0, 0, 1), texture coordinate; a strip.
    return Rectangle{
        0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.0f, 0.0f, v,    //
        f(w), 0.0f,  0.0f, 0.0f, 0.0f, 1.0f, u,    v,    //
        0.0f, f(-h), 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, //
        f(w), f(-h), 0.0f, 0.0f, 0.0f, 1.0f, u,    0.0f, //
    };
}

TextObject::TextObject(StandardObjectServices* services, const std::string& text, int alignment, bool shown)
    : BaseObject(services), text_(labelText(text, shown))
{
    // Must come before the first use of services, which may be null or already gone.
    if (!servicesAlive())
        return;
    device_ = services->getGraphicsDevice();
    queue_ = services->world()->renderTaskQueue();
    if (!device_)
        return;
    adopt(labelTexture(text_, alignment, shown, *ConfigFile::standardConfig()));
}

// Stores the text as given, so the caller has to pass it through labelText() first.
TextObject::TextObject(zkdeviceinterface::Device* device, std::shared_ptr<zk::engine::IRenderTaskQueue> queue,
                       const std::string& text, std::unique_ptr<CSignTexture> texture)
    : BaseObject(nullptr), text_(text), device_(device), queue_(std::move(queue))
{
    if (device_ && texture)
        adopt(std::move(texture));
}

void TextObject::adopt(std::unique_ptr<CSignTexture> texture)
{
    // The deleter also runs when making the shared pointer fails.
    texture_ = std::shared_ptr<CSignTexture>(texture.release(), SignTextureDeleter{queue_});
    // The size of the text alone, not of the texture, read once here; the texture must therefore
    // arrive generated. upload() sets it against width() and height() to show only the text's
    // part.
    size_ = glm::ivec2(texture_->textWidth(), texture_->textHeight());
}

TextObject::~TextObject() = default;

std::unique_ptr<CSignTexture> TextObject::labelTexture(const std::string& text, int alignment, bool shown,
                                                       const ConfigFile& preferences)
{
    // No device: the texture uses none until it is loaded.
    auto texture = std::make_unique<CSignTexture>(nullptr, labelText(text, shown), kWhite, kWhite, kWhite, kWhite,
                                                  kWhite, kWhite, kWhite, kTransparent);
    texture->setNonPowerOfTwo(false);
    texture->setShownText(shown);
    // A value other than left or right becomes centre, 7 for example, so the cast never yields an
    // enumerator that does not exist.
    texture->setAlignment(alignment == CSignTexture::ALIGN_LEFT || alignment == CSignTexture::ALIGN_RIGHT
                              ? static_cast<CSignTexture::Alignment>(alignment)
                              : CSignTexture::ALIGN_CENTER);
    texture->setFontSize(fontSize(preferences));
    texture->setAntialias(preferences.getBool(kAntialiasKey, false));
    texture->setShadow(preferences.getBool(kShadowKey, true));
    // Comes last, so that the pixels are made with the settings above.
    texture->generate();
    return texture;
}

std::shared_ptr<zkdeviceinterface::Buffer> TextObject::createVbo(double width, double height, double textureWidth,
                                                                 double textureHeight)
{
    const Rectangle vertices = rectangle(width, height, textureWidth, textureHeight);
    zkdeviceinterface::Buffer* buffer = device_->createVertexBuffer(sizeof(vertices), Device::VF_V3F_N3F_T2F,
                                                                    Device::USAGE_STATIC, vertices.data());
    // A null result leaves buffer_ null, which drawable() reads as not ready.
    if (!buffer)
        return nullptr;
    return std::shared_ptr<zkdeviceinterface::Buffer>(buffer, BufferDeleter{queue_});
}

void TextObject::load(bool /*select*/)
{
    // Throws std::bad_weak_ptr when nobody holds the label.
    const std::weak_ptr<TextObject> self = std::static_pointer_cast<TextObject>(shared_from_this());
    // Tested after the weak pointer is made, so a label nobody holds throws even when it has no
    // texture.
    if (!texture_)
        return;
    // A label dropped before the task runs is skipped; the locked pointer keeps it alive until
    // upload() returns.
    zk::engine::runOnRenderThread(queue_, [self] {
        if (const std::shared_ptr<TextObject> label = self.lock())
            label->upload();
    });
}

void TextObject::upload()
{
    if (!texture_ || !device_)
        return;
    texture_->load(device_);
    // Without its texture the rectangle would draw as a white box.
    if (!texture_->get())
        return;
    buffer_ = createVbo(size_.x, size_.y, texture_->width(), texture_->height());
}

void TextObject::prefetchForFrame() const
{
    prefetchFrameState();
    __builtin_prefetch(&buffer_);
    __builtin_prefetch(&screen_);
    // A prefetch is only a hint and does not fault, so a null texture does no harm here.
    __builtin_prefetch(texture_.get());
}

glm::vec3 TextObject::update()
{
    const glm::dvec3 where = position();
    if (device_) {
        // The position is already in world coordinates, and render() leaves its own pixel
        // translation in the world matrix, which would shift this projection.
        device_->setWorldMatrix(glm::dmat4(1.0));
        const glm::dvec3 projected = device_->projectPoint(where);
        // Rounding up keeps the label on whole pixels: a projected x of 100.2 with an offset of
        // -30 gives 71. The value is built afresh, so a lift() lasts only until the next call.
        screen_ = glm::dvec3(std::ceil(projected.x) + offset_.x, std::ceil(projected.y) + offset_.y, projected.z);
    }
    return glm::vec3(where);
}

bool TextObject::drawable() const
{
    // A NaN depth fails the comparison and so hides the label. Before the first update() screen_
    // is zero and passes these tests, so update() has to come before drawing.
    return buffer_ && device_ && texture_ && screen_.z <= kFarthestDepth && std::isfinite(screen_.x) &&
           std::isfinite(screen_.y);
}

void TextObject::render()
{
    if (!drawable())
        return;
    device_->setRenderMode(Device::RM_WHITE);
    device_->setWorldMatrix(glm::translate(glm::dmat4(1.0), screen_));
    // A non-zero result counts as failure, and nothing is drawn.
    if (device_->bindVertexBuffer(buffer_.get(), Device::VF_V3F_N3F_T2F))
        return;
    device_->setTexture(texture_->get(), Device::UNIT_COLOR);
    // Clears the mask unit, so that a mask set by an earlier draw does not cut into the text.
    device_->setTexture(nullptr, Device::UNIT_MASK);
    device_->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, kVertexCount);
}

} // namespace zkobjects
