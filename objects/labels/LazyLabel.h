#pragma once
// One label of an avatar (its name, or its chat line): the text asked for
// and the label drawn for it. Asking costs a string: the text is rasterised
// only when the owner is about to draw the label (prepare, on the frame
// thread), on the world's label rasteriser, and the new label is swapped in
// and uploaded by a render task on the frame thread. So a label out of view
// is never drawn into a texture, and a text replaced before it was drawn
// costs nothing.
//
// The newest text asked for wins: a drawing that is no longer of the text
// asked for is dropped, whenever it arrives. Until the label of the text
// asked for is in, label() is the one before it (or null), never another.
//
// Threads: want, clear, wanted and label from any thread; prepare on the
// frame thread. A lock of its own, taken last (after the owner's).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CSignTexture;

namespace zk::engine {
class IRenderTaskQueue;
}
namespace zkdeviceinterface {
class Device;
}

namespace zkobjects {

class LabelRasteriser;
class StandardObjectServices;
class TextObject;

class LazyLabel {
public:
    // alignment and shown as for TextObject. Without services or a device
    // nothing could draw the label, and nothing is ever rasterised.
    LazyLabel(StandardObjectServices* services, int alignment, bool shown);
    ~LazyLabel();
    LazyLabel(const LazyLabel&) = delete;
    LazyLabel& operator=(const LazyLabel&) = delete;

    // Asks for the text (cut and kept to one line as TextObject::labelText).
    void want(const std::string& text);
    // Asks for nothing: the label goes.
    void clear();
    // The text asked for, if any.
    std::optional<std::string> wanted() const;
    // Frame thread, the label about to be drawn: has the text asked for
    // rasterised unless its label is in or on its way.
    void prepare();
    // The label to draw now, or null.
    std::shared_ptr<TextObject> label() const;
    // Asks the processor for what label() and prepare() read, ahead of the
    // frame's turn at the label.
    void prefetch() const;

private:
    struct State;
    // Frame thread (a render task): the drawing of `text` arrived.
    static void arrived(const std::shared_ptr<State>& state, const std::string& text,
                        std::unique_ptr<CSignTexture> texture);

    std::shared_ptr<State> state_;
    std::weak_ptr<LabelRasteriser> rasteriser_;
};

} // namespace zkobjects
