#pragma once

#include "foundation/Mutex.h"

#include <deque>
#include <functional>
#include <memory>

namespace zk::engine {

// Where textures send the work that must happen on the render thread
// (uploads on devices without any-thread uploads, releases of device
// textures). The world implements it with its render-task queue; textures
// hold it by shared pointer so that it outlives every pending texture.
class IRenderTaskQueue {
public:
    virtual ~IRenderTaskQueue() = default;
    // Any thread; never blocks on the render thread and never fails.
    virtual void runOnRenderThread(std::function<void()> task) = 0;
};

// A plain implementation: tasks wait until runPending() is called on the
// render thread. Used by tests and usable as the world's queue.
class RenderTaskQueue : public IRenderTaskQueue {
public:
    void runOnRenderThread(std::function<void()> task) override;
    // Render thread: runs the queued tasks in order, each outside the lock,
    // including tasks queued by them. Returns how many ran.
    size_t runPending();
    size_t size() const;

private:
    mutable ZKMutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

// Runs a task on the render thread through queue, or at once when there is
// no queue (callers without a world, already on the render thread).
void runOnRenderThread(const std::shared_ptr<IRenderTaskQueue>& queue, std::function<void()> task);

} // namespace zk::engine
