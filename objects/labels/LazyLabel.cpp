#include "objects/labels/LazyLabel.h"

#include <atomic>

#include "objectpath/textures/RenderTaskQueue.h"
#include "objectpath/textures/SignTexture.h"
#include "objects/StandardObjectServices.h"
#include "objects/labels/LabelRasteriser.h"
#include "objects/labels/TextObject.h"

namespace zkobjects {

struct LazyLabel::State {
    State(int alignment, bool shown) : alignment(alignment), shown(shown) {}

    const int alignment;
    const bool shown;
    zkdeviceinterface::Device* device = nullptr;
    std::shared_ptr<zk::engine::IRenderTaskQueue> queue;

    mutable std::mutex mutex;
    std::optional<std::string> wanted;
    std::optional<std::string> requested; // on its way to the label
    std::shared_ptr<TextObject> label;
    // Whether the text asked for still has to be handed to the rasteriser:
    // each frame draws every label in view, and most have nothing to ask.
    std::atomic<bool> pending{false};
};

LazyLabel::LazyLabel(StandardObjectServices* services, int alignment, bool shown)
    : state_(std::make_shared<State>(alignment, shown))
{
    if (!services || !services->world())
        return;
    state_->device = services->getGraphicsDevice();
    state_->queue = services->world()->renderTaskQueue();
    rasteriser_ = services->labelRasteriser();
}

LazyLabel::~LazyLabel() = default;

void LazyLabel::want(const std::string& text)
{
    std::string line = TextObject::labelText(text, state_->shown);
    std::lock_guard lock(state_->mutex);
    if (state_->wanted != line) {
        state_->wanted = std::move(line);
        state_->pending.store(true, std::memory_order_release);
    }
}

void LazyLabel::clear()
{
    std::shared_ptr<TextObject> old; // dropped after the lock is released
    std::lock_guard lock(state_->mutex);
    state_->wanted.reset();
    state_->pending.store(false, std::memory_order_release);
    old.swap(state_->label);
}

std::optional<std::string> LazyLabel::wanted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->wanted;
}

void LazyLabel::prefetch() const
{
    __builtin_prefetch(&state_->mutex);
    __builtin_prefetch(&state_->label);
    __builtin_prefetch(&state_->pending);
}

std::shared_ptr<TextObject> LazyLabel::label() const
{
    std::lock_guard lock(state_->mutex);
    return state_->label;
}

void LazyLabel::prepare()
{
    // Without a device or a frame thread to upload on, nothing could draw it.
    if (!state_->pending.load(std::memory_order_acquire) || !state_->device || !state_->queue)
        return;
    const std::shared_ptr<LabelRasteriser> rasteriser = rasteriser_.lock();
    if (!rasteriser)
        return; // the world is going
    LabelRasteriser::Request request;
    {
        std::lock_guard lock(state_->mutex);
        const std::optional<std::string>& wanted = state_->wanted;
        state_->pending.store(false, std::memory_order_release);
        if (!wanted || (state_->label && state_->label->text() == *wanted) || state_->requested == wanted)
            return;
        state_->requested = wanted;
        request.text = *wanted;
    }
    request.alignment = state_->alignment;
    request.shown = state_->shown;
    const std::weak_ptr<State> weak = state_;
    request.wanted = [weak, text = request.text] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return false;
        std::lock_guard lock(state->mutex);
        if (state->wanted == text)
            return true;
        // Given up: the text may be asked for again later.
        if (state->requested == text) {
            state->requested.reset();
            state->pending.store(true, std::memory_order_release);
        }
        return false;
    };
    request.done = [weak, text = request.text, queue = state_->queue](std::unique_ptr<CSignTexture> texture) {
        // A task must be copyable; the texture stays owned by exactly one.
        auto held = std::make_shared<std::unique_ptr<CSignTexture>>(std::move(texture));
        zk::engine::runOnRenderThread(queue, [weak, text, held] {
            if (const std::shared_ptr<State> state = weak.lock())
                arrived(state, text, std::move(*held));
        });
    };
    rasteriser->rasterise(std::move(request));
}

void LazyLabel::arrived(const std::shared_ptr<State>& state, const std::string& text,
                        std::unique_ptr<CSignTexture> texture)
{
    const auto stillWanted = [&] {
        if (state->requested == text)
            state->requested.reset();
        return state->wanted == text;
    };
    {
        std::lock_guard lock(state->mutex);
        if (!stillWanted())
            return; // a newer text was asked for meanwhile
    }
    // Made and uploaded outside the lock: others may ask meanwhile.
    auto made = std::make_shared<TextObject>(state->device, state->queue, text, std::move(texture));
    made->upload();
    std::lock_guard lock(state->mutex);
    if (stillWanted())
        made.swap(state->label);
    // `made` now holds what is dropped: the label replaced, or this one
    // when the text changed while it was uploaded.
}

} // namespace zkobjects
