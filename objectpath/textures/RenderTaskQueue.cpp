/*
 * Holds tasks first in, first out under a mutex: any thread appends, and the thread calling
 * runPending drains them until none is left.
 */
#include "objectpath/textures/RenderTaskQueue.h"

namespace zk::engine {

void RenderTaskQueue::runOnRenderThread(std::function<void()> task)
{
    ZKMutex::Lock lock(m_mutex);
    m_tasks.push_back(std::move(task));
}

size_t RenderTaskQueue::runPending()
{
    size_t count = 0;
    for (;;) {
        std::function<void()> task;
        {
            ZKMutex::Lock lock(m_mutex);
            if (m_tasks.empty())
                return count;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Calling an empty function would throw std::bad_function_call, so it is skipped but still
        // counted.
        if (task)
            task();
        ++count;
    }
}

size_t RenderTaskQueue::size() const
{
    ZKMutex::Lock lock(m_mutex);
    return m_tasks.size();
}

void runOnRenderThread(const std::shared_ptr<IRenderTaskQueue>& queue, std::function<void()> task)
{
    // With no queue, an empty task is dropped.
    if (queue)
        queue->runOnRenderThread(std::move(task));
    else if (task)
        task();
}

} // namespace zk::engine
