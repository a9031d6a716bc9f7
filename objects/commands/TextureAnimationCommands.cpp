// The texture animation commands: "animate" puts a numbered series of
// object-path images (and masks) on a model, "astart" restarts it (looping,
// or once with an "adone" trigger when the cycle has run), "astop" freezes
// it and "frame" shows a chosen image.
//
// Every target gets animated textures of its own over the shared frame
// images: an animated texture's clock changes under its object's mutex,
// the same mutex under which the object's model draws it.

#include <algorithm>
#include <atomic>

#include "foundation/FrameClock.h"
#include "foundation/TaskScheduler.h"
#include "objectpath/textures/AnimatedTexture.h"
#include "objects/StandardObjectServices.h"
#include "objects/commands/CommandSupport.h"
#include "objects/commands/TextureAnimation.h"

namespace zkobjects::commands {

namespace {

using TexturePtr = std::shared_ptr<zk::engine::Texture>;
using AnimatedPtr = std::shared_ptr<zktextures::AnimatedTexture>;

constexpr int kMaxFrames = 32;
constexpr int kMinFrameTime = 1; // milliseconds
constexpr const char* kImageEnding = ".jpg";
constexpr const char* kMaskEnding = "m.zip";
constexpr const char* kSelfName = "me";

// Numbers of the once-only runs, unique for the process, so that a task of
// an earlier run never mistakes a later one for its own.
std::atomic<std::uint64_t> gNextRun{1};

// The end of a once-only run: fires "adone" on the frame thread unless the
// run was stopped or replaced meanwhile.
class CallAdone final : public zk::TaskScheduler::ITask {
public:
    CallAdone(std::weak_ptr<StandardObject> object, std::uint64_t run) : object_(std::move(object)), run_(run) {}

    void operator()() override
    {
        const std::shared_ptr<StandardObject> object = object_.lock();
        if (!object)
            return;
        {
            // Cleared under the lock: a new run started by another thread
            // right after this check keeps its own pending flag.
            ZKMutex::Lock lock(object->mutex());
            const std::shared_ptr<TextureAnimationState>& state = object->textureAnimationLocked();
            if (!state || !state->adonePending || state->pendingRun != run_)
                return;
            state->adonePending = false;
        }
        object->handleActionTrigger("adone", EventOrigin());
    }

private:
    std::weak_ptr<StandardObject> object_;
    std::uint64_t run_;
};

// The series of one "animate": frame images (and masks), or one image.
struct Series {
    std::vector<TexturePtr> frames;
    std::vector<TexturePtr> masks;
    TexturePtr image; // a single image
    TexturePtr imageMask;
    int frameTime = kMinFrameTime;
    bool sync = false;
    bool withMasks = false;

    bool animated() const { return !frames.empty(); }
};

AnimatedPtr animate(const std::vector<TexturePtr>& frames, int frameTime, bool sync)
{
    return std::make_shared<zktextures::AnimatedTexture>(frames.data(), frames.size(),
                                                         static_cast<unsigned long>(frameTime), sync);
}

int handleAnimate(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    if (!interpreter.services())
        return ACTION_DONE;
    StandardObjectServices& services = *interpreter.services();
    const zk::ActionArgumentParser& parser = call.parser;
    const char* skip[] = {"tag=", nullptr};
    auto word = [&](std::size_t i) { return parser.stringAtIndex(i, std::string(), skip); };

    // "mask" or "nomask" may come first; the target is always a word
    // ("me" for the object itself), never the "name" option.
    const std::string first = word(0);
    const bool prefixed = first == "mask" || first == "nomask";
    Series series;
    series.withMasks = first == "mask";
    std::string target = prefixed ? word(1) : first;
    if (target == kSelfName)
        target.clear();
    const std::size_t s = prefixed ? 2 : 1;
    const std::string tag = parser.optionAsString("tag", std::string());
    const std::string base = word(s);
    const int imageCount = parser.intAtIndex(s + 1, skip);
    const int frameCount = std::min(parser.intAtIndex(s + 2, skip), kMaxFrames);
    series.frameTime = std::max(parser.intAtIndex(s + 3, skip), kMinFrameTime);
    series.sync = parser.optionAsBool("sync", "nosync", false);
    if (imageCount <= 0 || frameCount <= 0)
        return ACTION_DONE;

    // Frame i shows image number list[i]: the numbers after the frame time,
    // or its own position (from 1) where a number is missing or 0.
    std::vector<int> list(static_cast<std::size_t>(frameCount));
    for (int i = 0; i < frameCount; ++i) {
        const int entry = parser.intAtIndex(s + 4 + static_cast<std::size_t>(i), skip);
        list[static_cast<std::size_t>(i)] = entry != 0 ? entry : i + 1;
    }
    auto image = [&](const std::string& name, const char* ending) {
        return services.getTexture(name + ending, true, true);
    };
    if (!base.empty() && base.back() == '.') {
        const std::string name = base.substr(0, base.size() - 1);
        series.image = image(name, kImageEnding);
        if (series.withMasks)
            series.imageMask = image(name, kMaskEnding);
    } else if (frameCount == 1) {
        const std::string name = base + std::to_string(list.front());
        series.image = image(name, kImageEnding);
        if (series.withMasks)
            series.imageMask = image(name, kMaskEnding);
    } else {
        for (int number : list) {
            const std::string name = base + std::to_string(number);
            series.frames.push_back(image(name, kImageEnding));
            if (series.withMasks)
                series.masks.push_back(image(name, kMaskEnding));
        }
    }
    const std::int64_t cycleLength = static_cast<std::int64_t>(frameCount) * series.frameTime;

    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, target)) {
        AnimatedPtr texture;
        AnimatedPtr mask;
        if (series.animated()) {
            texture = animate(series.frames, series.frameTime, series.sync);
            if (series.withMasks)
                mask = animate(series.masks, series.frameTime, series.sync);
        }
        const TexturePtr shown = series.animated() ? TexturePtr(texture) : series.image;
        const TexturePtr shownMask = series.animated() ? TexturePtr(mask) : series.imageMask;
        {
            ZKMutex::Lock lock(object->mutex());
            if (CMesh* mesh = object->meshLocked()) {
                mesh->setTexture(shown, tag);
                mesh->setMaskTexture(shownMask, tag); // no mask clears the part's mask
                object->setTransparentLocked(mesh->hasTransparentParts());
            }
            // A new record, never pending: a run of the old one ends here.
            auto state = std::make_shared<TextureAnimationState>();
            state->cycleLength = cycleLength;
            state->texture = texture;
            state->mask = mask;
            object->textureAnimationLocked() = std::move(state);
        }
        object->updateSceneHandle();
    }
    return ACTION_DONE;
}

bool isLoopWord(const std::string& word)
{
    return word == "yes" || word == "on";
}

int handleAstart(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    const std::string target = call.targetName.empty() ? ActionInterpreter::getNameForBooleanAction(call.parser)
                                                       : call.targetName;
    // 'astart on' and 'astart door on' both loop.
    const bool loop = isLoopWord(call.parser.stringAtIndex(0, std::string())) ||
                      isLoopWord(call.parser.stringAtIndex(1, std::string()));
    zk::TaskScheduler* scheduler = interpreter.services() ? interpreter.services()->getTaskScheduler() : nullptr;

    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, target)) {
        ZKMutex::Lock lock(object->mutex());
        const std::shared_ptr<TextureAnimationState>& state = object->textureAnimationLocked();
        if (!state)
            continue;
        // A second once-only start while one is pending restarts the
        // textures but keeps the first "adone" time.
        if (!loop && !state->adonePending && scheduler) {
            state->pendingRun = gNextRun++;
            state->adonePending = true;
            const std::int64_t delay = state->cycleLength > 0 ? state->cycleLength : 1;
            auto task = std::make_unique<CallAdone>(object, state->pendingRun);
            // The scheduler owns the task from here on.
            scheduler->schedule(static_cast<unsigned long>(CTiming::getTimeMilliseconds() + delay), task.release());
        }
        if (const AnimatedPtr texture = state->texture.lock())
            texture->start(loop);
        if (const AnimatedPtr mask = state->mask.lock())
            mask->start(loop);
    }
    return ACTION_DONE;
}

int handleAstop(ActionInterpreter&, const ActionCommandCall& call)
{
    const std::string target = call.targetName.empty() ? call.parser.stringAtIndex(0, std::string()) : call.targetName;
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, target)) {
        ZKMutex::Lock lock(object->mutex());
        const std::shared_ptr<TextureAnimationState>& state = object->textureAnimationLocked();
        if (!state)
            continue;
        state->adonePending = false; // a pending "adone" is cancelled
        if (const AnimatedPtr texture = state->texture.lock())
            texture->stop();
        if (const AnimatedPtr mask = state->mask.lock())
            mask->stop();
    }
    return ACTION_DONE;
}

int handleFrame(ActionInterpreter&, const ActionCommandCall& call)
{
    const std::vector<std::string>& words = call.parser.tokens();
    if (words.empty())
        return ACTION_DONE; // no frame named: the frames stay as they are
    std::string target = call.targetName;
    std::string text = words.front();
    if (words.size() >= 2) {
        if (target.empty())
            target = words[0];
        text = words[1];
    }
    // 'frame 3' shows frame 3; 'frame +1' and 'frame -1' step, 'frame 0'
    // keeps the frame. Steps wrap round the series either way.
    const int n = streamInt(text);
    const bool relative = n <= 0 || text.front() == '+';
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, target)) {
        ZKMutex::Lock lock(object->mutex());
        const std::shared_ptr<TextureAnimationState>& state = object->textureAnimationLocked();
        if (!state)
            continue;
        if (const AnimatedPtr texture = state->texture.lock())
            texture->setFrame(n, relative);
        if (const AnimatedPtr mask = state->mask.lock())
            mask->setFrame(n, relative);
    }
    return ACTION_DONE;
}

} // namespace

void registerTextureAnimationCommands(ActionInterpreter& interpreter)
{
    interpreter.setHandler(ActionCommand::Animate, handleAnimate);
    interpreter.setHandler(ActionCommand::Astart, handleAstart);
    interpreter.setHandler(ActionCommand::Astop, handleAstop);
    interpreter.setHandler(ActionCommand::Frame, handleFrame);
}

} // namespace zkobjects::commands
