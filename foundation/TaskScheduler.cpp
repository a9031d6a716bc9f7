#include "foundation/TaskScheduler.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace zk {

bool TaskScheduler::Later::operator()(const Entry& a, const Entry& b) const
{
    if (a.first != b.first)
        return a.first > b.first;
    return std::greater<ITask*>()(a.second, b.second);
}

TaskScheduler::~TaskScheduler()
{
    for (const Entry& entry : m_heap)
        delete entry.second;
}

void TaskScheduler::schedule(unsigned long time, ITask* task)
{
    if (!task)
        return;
    ZKMutex::Lock lock(m_mutex);
    m_heap.emplace_back(time, task);
    std::push_heap(m_heap.begin(), m_heap.end(), Later());
}

unsigned long TaskScheduler::run(unsigned long now)
{
    for (;;) {
        std::unique_ptr<ITask> task;
        {
            ZKMutex::Lock lock(m_mutex);
            if (m_heap.empty())
                return kNothingPending;
            const Entry& top = m_heap.front();
            if (now < top.first)
                return static_cast<unsigned long>(top.first);
            task.reset(top.second);
            std::pop_heap(m_heap.begin(), m_heap.end(), Later());
            m_heap.pop_back();
        }
        (*task)();
    }
}

} // namespace zk
