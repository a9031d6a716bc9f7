#pragma once
// A line of text drawn flat on the screen above a point of the world: the
// name label over an avatar and its chat bubble. The text is rasterised
// once into a sign texture (white on transparent) when the label is made,
// uploaded with its four-vertex rectangle by a render task after load(),
// and drawn each frame in window pixels at the projection of its world
// position plus a pixel offset. Labels are never in the scene; their owner
// places, updates and draws them inside the world's avatar pass.
//
// Text comes from other users: it shows as one line in the order it is
// stored (zk::oneLineText: control characters and line separators become
// blanks, bidirectional formatting characters go), cut to kMaxTextBytes
// (at a character boundary); an avatar's name comes as zk::ShownNames shows
// it (marks for what draws nothing, the user's number where needed, short
// enough to keep that number). The preferred font size is held
// within 1..kMaxFontSize, so no label grows beyond kMaxFontSize points by
// CSignTexture::kMaxSide pixels.
//
// Threads: made (and its text rasterised) on the owner's thread, or made on
// the frame thread from a texture rasterised elsewhere (objects/labels/
// LazyLabel); load only queues work; update, render and the upload run on
// the frame thread.
// No lock of its own: the owner guards it. The texture and the buffer are
// always released through the world's render-task queue, whichever thread
// drops the label (the queue is taken at construction, so a label that
// outlives its world still frees them on the thread that runs that queue).

#include <array>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "foundation/names/NameDrawing.h"
#include "objects/BaseObject.h"

class CSignTexture;
class ConfigFile;

namespace zk::engine {
class IRenderTaskQueue;
}
namespace zkdeviceinterface {
class Buffer;
class Device;
} // namespace zkdeviceinterface

namespace zkobjects {

class TextObject : public BaseObject {
public:
    static constexpr std::size_t kMaxTextBytes = 256;
    static constexpr int kMaxFontSize = 48;
    static constexpr int kDefaultFontSize = 12;
    // Preferences read when a label is made.
    static constexpr const char* kFontSizeKey = "avatarfontsize";
    static constexpr const char* kAntialiasKey = "avatarfontfontaa";
    static constexpr const char* kShadowKey = "avatarfontfontshadow";
    // Four vertices of VF_V3F_N3F_T2F (8 floats, 32 bytes each).
    static constexpr int kVertexCount = 4;
    static constexpr int kFloatsPerVertex = 8;
    using Rectangle = std::array<float, kVertexCount * kFloatsPerVertex>;

    // alignment: 0 centre, 1 left, 2 right. Without services or a device
    // nothing could draw the label, and no text is rasterised. `text` is a
    // stranger's (a chat bubble), or with `shown` a shown name (zk::ShownNames
    // or zk::shownName), whose badges are drawn as boxes.
    TextObject(StandardObjectServices* services, const std::string& text, int alignment, bool shown = false);
    // A label of a texture rasterised elsewhere (labelTexture, already of
    // labelText), for the device and the queue its owner was made for.
    TextObject(zkdeviceinterface::Device* device, std::shared_ptr<zk::engine::IRenderTaskQueue> queue,
               const std::string& text, std::unique_ptr<CSignTexture> texture);
    ~TextObject() override;

    // Queues the upload of the texture and the making of the rectangle
    // (holding the label weakly). The label must be held by a shared
    // pointer (std::bad_weak_ptr otherwise).
    void load(bool select) override;
    // Frame thread: projects the world position (identity world matrix)
    // and sets the screen position; returns the world position.
    glm::vec3 update() override;
    // Frame thread: nothing unless drawable(); otherwise the rectangle at
    // the screen position.
    void render() override;
    // Uploaded, and its anchor, as update() last placed it, in front of the
    // eye.
    bool drawable() const;
    // Frame thread, after update(): moves the label up on the screen by so
    // many pixels until it is placed again (its block stacked over others).
    void lift(int pixels) { screen_.y -= pixels; }
    void renderDesignMode() override { render(); }
    // Frame thread: uploads the texture and makes the rectangle now (what
    // the task queued by load() does).
    void upload();
    // Asks the processor for what placing and drawing the label read,
    // ahead of the frame's turn at it.
    void prefetchForFrame() const;

    glm::ivec2 size() const { return size_; }
    glm::ivec2 offset() const { return offset_; }
    void setOffset(const glm::ivec2& offset) { offset_ = offset; }
    // Window x and y (whole pixels, offset included) and depth.
    const glm::dvec3& screenPosition() const { return screen_; }
    const std::string& text() const { return text_; }
    // The rectangle's buffer exists (the upload task has run).
    bool uploaded() const { return buffer_ != nullptr; }
    const std::shared_ptr<CSignTexture>& texture() const { return texture_; }

    // The font labels draw names in as the preferences have it now, for
    // the judge of what names look like (zk::NameDrawing).
    static zk::NameFont labelFont(const ConfigFile& preferences);
    // The colours it draws a name's text in, and the ground that shows
    // round it wherever the label stands: its plate's (LabelPlates).
    static zk::NameColours labelColours();

    // The label's text: zk::oneLineText (a shown name as it is: it was shown
    // once already), cut to kMaxTextBytes without splitting a UTF-8
    // character.
    static std::string labelText(const std::string& text, bool shown = false);
    // The label's texture for `text` as the preferences have it now, its
    // pixels generated (not yet loaded): white text, a shadow where the
    // preferences ask for one, on nothing.
    static std::unique_ptr<CSignTexture> labelTexture(const std::string& text, int alignment, bool shown,
                                                      const ConfigFile& preferences);
    // The rectangle for text of w x h pixels on a texture of tw x th: from
    // the anchor towards +x and -y, the text's part of the texture.
    static Rectangle rectangle(double width, double height, double textureWidth, double textureHeight);

private:
    // Takes the texture, its deleter freeing it on the frame thread.
    void adopt(std::unique_ptr<CSignTexture> texture);
    std::shared_ptr<zkdeviceinterface::Buffer> createVbo(double width, double height, double textureWidth,
                                                         double textureHeight);

    std::string text_;
    zkdeviceinterface::Device* device_ = nullptr;
    std::shared_ptr<zk::engine::IRenderTaskQueue> queue_;
    std::shared_ptr<CSignTexture> texture_;
    std::shared_ptr<zkdeviceinterface::Buffer> buffer_;
    glm::ivec2 size_{0, 0};
    glm::ivec2 offset_{0, 0};
    glm::dvec3 screen_{0.0};
};

} // namespace zkobjects
