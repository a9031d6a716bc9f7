/*
 * Draws a tiny black triangle, or the sky, once for each combination of vertex layout, render
 * mode, material, texture and blending that it lists, so that the device has met them before a
 * scene uses them. The constructor makes the buffers, textures and sky and fills the list of
 * states; each step() then renders one state as a frame of its own. Frame draws in just the pass
 * its state belongs to. After the last state the device objects are released, while the list stays
 * so that later calls still know they are done.
 */
#include "engine/scene/DrawStateWarmUp.h"

#include <cstdint>
#include <cstring>

#include "engine/rwx/RwxVertexLayout.h"
#include "foundation/Log.h"

namespace zk::engine {

using zkdeviceinterface::Device;

namespace {

// Textures as the image loaders (JPEG, PNG with alpha) and signs make them;
// one level, as they give, so that the device makes the others as for them.
constexpr int kTextureSize = 8;
struct TextureKindInfo {
    Device::TEXTUREFORMAT format;
    bool alpha; // drawn blended only
    const char* name;
};
// Indexed by TextureKind, so the rows must stay in the order of that enumeration.
constexpr TextureKindInfo kTextureKinds[DrawStateWarmUp::kTextureKindCount] = {
    {Device::TF_RGBA8, false, nullptr}, // no texture: drawn both ways
    {Device::TF_RGBX8, false, "warm-up image"},
    {Device::TF_RGBA8, true, "warm-up image with alpha"},
    {Device::TF_SRGB_BGRX8, false, "warm-up sign"},
    {Device::TF_SRGB_BGRA8, true, "warm-up sign with alpha"},
    {Device::TF_A8, true, "warm-up mask"}, // only ever under an image
};
constexpr int kTriangleVertices = 3;
// The vertex's largest layout, in floats (position, normal, texture
// coordinates, colour, tangent).
constexpr size_t kLargestVertexFloats = 16;
// The lit materials' specular part; the matte ones have none.
constexpr float kSpecular = 0.5f;
constexpr float kShininess = 20.0f;

zkdeviceinterface::Texture* blackTexture(Device& device, const TextureKindInfo& kind)
{
    // Four bytes a pixel, 8 x 8 x 4 = 256 in all, which covers the mask format too.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(kTextureSize * kTextureSize * 4), std::uint8_t(0));
    Device::TextureLevel level{kTextureSize, kTextureSize, pixels.data()};
    return device.createTexture(kind.format, 1, &level, kind.name);
}

} // namespace

struct DrawStateWarmUp::Layout {
    RwxVertexLayout rwx;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer;
};

// The frame of one state: its triangle in the pass that state belongs to.
class DrawStateWarmUp::Frame final : public zkdeviceinterface::IRenderHandler {
public:
    // Everything is borrowed, the state by reference, so a Frame must not outlive the step that
    // made it.
    Frame(const State& state, Layout* layout, zkdeviceinterface::Texture* texture, zkdeviceinterface::Texture* mask,
          zkdeviceinterface::ISky* sky)
        : state_(state), layout_(layout), texture_(texture), mask_(mask), sky_(sky)
    {
    }
    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device* device) override
    {
        // Together with the tests in the background and transparency passes this sends each state
        // to exactly one pass.
        if (!state_.sky && !state_.blended)
            draw(*device);
    }
    void renderOpaqueForward(Device*) override {}
    void renderBackground(Device* device) override
    {
        if (!state_.sky || !sky_)
            return;
        device->setWorldMatrix(glm::dmat4(1.0));
        // Both units get the same cloud image, or null for the state without clouds.
        device->setTexture(texture_, 0);
        device->setTexture(texture_, 1);
        sky_->render();
    }
    void renderTransparencies(Device* device) override
    {
        if (!state_.sky && state_.blended)
            draw(*device);
    }
    void render2D(Device*) override {}

private:
    void draw(Device& device)
    {
        // A non-zero result from bindVertexBuffer counts as failure, and the state is then passed
        // over without a draw.
        if (!layout_ || device.bindVertexBuffer(layout_->buffer.get(), layout_->rwx.format))
            return;
        device.setBlending(state_.blended ? Device::BM_ALPHA : Device::BM_OPAQUE);
        device.setWorldMatrix(glm::dmat4(1.0));
        device.setRenderMode(state_.mode);
        // The mode was chosen for a group without normal or specular map, so both units are
        // emptied to match.
        device.setTexture(nullptr, Device::UNIT_NORMAL_MAP);
        device.setTexture(nullptr, Device::UNIT_SPECULAR_MAP);
        device.setTexture(state_.masked ? mask_ : nullptr, Device::UNIT_MASK);
        device.setTexture(texture_, Device::UNIT_COLOR);
        const float specular = state_.matte ? 0.0f : kSpecular;
        device.setColorMaterial(0.0f, 0.0f, specular, 1.0f, kShininess, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        device.drawPrimitive(Device::PT_TRIANGLES, 0, kTriangleVertices);
    }

    const State& state_;
    Layout* layout_; // null for the sky
    zkdeviceinterface::Texture* texture_;
    zkdeviceinterface::Texture* mask_;
    zkdeviceinterface::ISky* sky_;
};

DrawStateWarmUp::DrawStateWarmUp(Device& device) : device_(device)
{
    const zkdeviceinterface::DeviceCaps caps = device.getDeviceCaps();
    // A black triangle in front of the default camera, whatever the layout:
    // the first three floats of a vertex are its position, the rest zero.
    float vertices[kTriangleVertices * kLargestVertexFloats] = {};
    for (bool colours : {false, true}) {
        const RwxVertexLayout rwx = chooseRwxVertexLayout(colours, caps);
        bool known = false;
        // Both passes can choose the same format, for example on a device without prelit modes;
        // the second is then skipped, as it would only repeat the same states.
        for (const Layout& layout : layouts_)
            known = known || layout.rwx.format == rwx.format;
        // A 52-byte layout gives 13 floats, so its corners start at floats 0, 13 and 26.
        const size_t floats = rwx.stride / sizeof(float);
        if (known || floats > kLargestVertexFloats)
            continue;
        const float corners[kTriangleVertices][3] = {{0.0f, 0.0f, -1.0f}, {0.01f, 0.0f, -1.0f}, {0.0f, 0.01f, -1.0f}};
        for (int v = 0; v < kTriangleVertices; ++v)
            std::memcpy(&vertices[v * floats], corners[v], sizeof corners[v]);
        Layout layout{rwx, {}};
        layout.buffer.reset(
            device.createVertexBuffer(kTriangleVertices * rwx.stride, rwx.format, Device::USAGE_STATIC, vertices));
        // States refer to layouts by index, so a layout whose buffer failed is left out here,
        // before the states are listed.
        if (layout.buffer)
            layouts_.push_back(std::move(layout));
    }
    // The kNoTexture entry stays null, which is what makes its states draw without a texture.
    for (int texture = kNoTexture + 1; texture < kTextureKindCount; ++texture)
        textures_[texture].reset(blackTexture(device, kTextureKinds[texture]));

    // With all textures made, one layout gives 14 states: four untextured (matte or lit, opaque or
    // blended), two for each of the four images and signs, and two masked. A texture that could
    // not be made drops its states only.
    for (size_t l = 0; l < layouts_.size(); ++l) {
        const Device::RENDERMODE mode = rwxRenderMode(false, false, layouts_[l].rwx, caps);
        for (int texture = kNoTexture; texture < kMask; ++texture) {
            if (texture != kNoTexture && !textures_[texture])
                continue;
            const auto kind = static_cast<TextureKind>(texture);
            for (bool matte : {false, true}) {
                if (texture == kNoTexture || !kTextureKinds[texture].alpha)
                    states_.push_back({l, mode, matte, kind, false, false, false});
                if (texture == kNoTexture || kTextureKinds[texture].alpha)
                    states_.push_back({l, mode, matte, kind, true, false, false});
            }
        }
        // The mask makes an otherwise opaque image blended, hence the blended flag with kImage.
        if (textures_[kImage] && textures_[kMask])
            for (bool matte : {false, true})
                states_.push_back({l, mode, matte, kImage, true, false, true});
    }
    // Its colours all black (the settings' zeros).
    sky_.reset(device.createSky());
    if (sky_) {
        sky_->setSettings(zkdeviceinterface::SkySettings{});
        // Layout 0 is a filler: step() passes no layout for a sky state, so this holds even when
        // layouts_ is empty.
        for (TextureKind clouds : {kNoTexture, kImage})
            states_.push_back({0, Device::RM_BACKGROUND, false, clouds, false, true, false});
    }
}

DrawStateWarmUp::~DrawStateWarmUp()
{
    release();
}

void DrawStateWarmUp::release()
{
    // Runs after the last step and again from the destructor; the second run finds everything
    // already empty and does nothing.
    sky_.reset();
    layouts_.clear();
    for (auto& texture : textures_)
        texture.reset();
}

bool DrawStateWarmUp::step()
{
    // True means a frame was rendered, so with 30 states the 30th call still returns true and the
    // 31st returns false.
    if (next_ >= states_.size())
        return false;
    const State& state = states_[next_++];
    Frame frame(state, state.sky ? nullptr : &layouts_[state.layout], textures_[state.texture].get(),
                textures_[kMask].get(), sky_.get());
    device_.renderFrame(zkdeviceinterface::SceneDescription{}, &frame);
    if (next_ == states_.size()) {
        LOG_DEBUG("Draw states warmed up: %zu\n", states_.size());
        // Leaves states_ alone, because the test at the top of the next call compares next_ with
        // its size.
        release();
    }
    return true;
}

} // namespace zk::engine
