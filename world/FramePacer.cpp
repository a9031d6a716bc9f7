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

GSourceFuncs kFrameSourceFuncs = {nullptr, nullptr, dispatchFrame, nullptr, nullptr, nullptr};

GSource* newFrameSource(FramePacer* pacer, int priority, const char* name, GMainContext* context)
{
    GSource* source = g_source_new(&kFrameSourceFuncs, sizeof(FrameSource));
    reinterpret_cast<FrameSource*>(source)->pacer = pacer;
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
    due_ = newFrameSource(this, kFramePriority, "frame", context_);
    overdue_ = newFrameSource(this, G_PRIORITY_DEFAULT, "overdue frame", context_);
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

void FramePacer::schedule(std::int64_t frameStart, std::int64_t frameEnd)
{
    const std::int64_t due = frameStart + interval_ * kMicrosecondsPerMillisecond;
    g_source_set_ready_time(due_, due);
    // The waiting work gets at least as long as the frame took: slow frames
    // (a software rasteriser, a loaded machine) take at most half the loop.
    const std::int64_t wait = std::max(kLongestWaitMilliseconds * kMicrosecondsPerMillisecond, frameEnd - frameStart);
    g_source_set_ready_time(overdue_, std::max(due, frameEnd) + wait);
}

} // namespace zk
