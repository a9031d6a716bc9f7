#include "world/FramePacer.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace zk {

namespace {

constexpr std::int64_t kMicrosecondsPerMillisecond = 1000;

// A source that is ready from its ready time on and draws the pacer's frame.
struct FrameSource {
    GSource base;
    FramePacer* pacer;
};

gboolean dispatchFrame(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<FrameSource*>(source)->pacer->drawFrame();
    return G_SOURCE_CONTINUE;
}

// The overdue frame asks its pacer at every turn of the loop, so that it
// comes as soon as it is overdue by what waits now.
gboolean prepareOverdueFrame(GSource* source, gint* timeout)
{
    const std::int64_t at = reinterpret_cast<FrameSource*>(source)->pacer->overdueAt();
    const std::int64_t now = g_source_get_time(source);
    if (now >= at)
        return TRUE;
    const std::int64_t milliseconds = (at - now + kMicrosecondsPerMillisecond - 1) / kMicrosecondsPerMillisecond;
    *timeout = static_cast<gint>(std::min<std::int64_t>(milliseconds, G_MAXINT));
    return FALSE;
}

gboolean checkOverdueFrame(GSource* source)
{
    return g_source_get_time(source) >= reinterpret_cast<FrameSource*>(source)->pacer->overdueAt();
}

GSourceFuncs kFrameSourceFuncs = {nullptr, nullptr, dispatchFrame, nullptr, nullptr, nullptr};
GSourceFuncs kOverdueFrameSourceFuncs = {
    prepareOverdueFrame, checkOverdueFrame, dispatchFrame, nullptr, nullptr, nullptr};

GSource* newFrameSource(FramePacer* pacer, bool overdue, const char* name, GMainContext* context)
{
    GSource* source = g_source_new(overdue ? &kOverdueFrameSourceFuncs : &kFrameSourceFuncs, sizeof(FrameSource));
    reinterpret_cast<FrameSource*>(source)->pacer = pacer;
    const int priority = overdue ? G_PRIORITY_DEFAULT : FramePacer::kFramePriority;
    g_source_set_priority(source, priority);
    g_source_set_name(source, name);
    g_source_attach(source, context);
    return source;
}

void dropSource(GSource*& source)
{
    if (!source)
        return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

} // namespace

FramePacer::FramePacer(GMainContext* context, std::function<void()> frame) : context_(context), frame_(std::move(frame))
{
}

FramePacer::~FramePacer()
{
    stop();
}

void FramePacer::start(int intervalMilliseconds)
{
    stop();
    interval_ = std::max(intervalMilliseconds, 1);
    due_ = newFrameSource(this, false, "frame", context_);
    overdue_ = newFrameSource(this, true, "overdue frame", context_);
    const std::int64_t now = g_get_monotonic_time();
    schedule(now, now);
}

void FramePacer::stop()
{
    dropSource(due_);
    dropSource(overdue_);
    interval_ = 0;
}

void FramePacer::drawFrame()
{
    const std::int64_t start = g_get_monotonic_time();
    if (frame_)
        frame_();
    // The frame may have stopped or restarted the pacer.
    if (due_)
        schedule(start, g_get_monotonic_time());
}

std::int64_t FramePacer::overdueAt() const
{
    return waitFrom_ + overdueWait(workWaiting_ && workWaiting_());
}

void FramePacer::schedule(std::int64_t frameStart, std::int64_t frameEnd)
{
    const std::int64_t due = frameStart + interval_ * kMicrosecondsPerMillisecond;
    g_source_set_ready_time(due_, due);
    lastFrame_ = frameEnd - frameStart;
    waitFrom_ = std::max(due, frameEnd);
}

std::int64_t FramePacer::overdueWait(bool workWaiting) const
{
    // The waiting work gets at least as long as the frame took: slow frames
    // (a software rasteriser, a loaded machine) take at most half the loop.
    const std::int64_t wait = std::max(kLongestWaitMilliseconds * kMicrosecondsPerMillisecond, lastFrame_);
    if (!workWaiting)
        return wait;
    // Work that waits for the frames to let it through gets more while it
    // lasts; the view still moves a few times a second.
    return std::max(wait,
                    std::min(kWaitingWorkShare * lastFrame_, kLongestWaitWhileWorkWaits * kMicrosecondsPerMillisecond));
}

} // namespace zk
