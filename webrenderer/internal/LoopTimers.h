#pragma once
// One-shot timers on the GLib main loop, owned as a set: clearing the set
// (or destroying it) removes every timer that has not fired, so a task
// never outlives the object it points to. User-interface thread.

#include <chrono>
#include <functional>
#include <set>

namespace webkitplugin {

class LoopTimers {
public:
    using Id = unsigned;

    LoopTimers() = default;
    ~LoopTimers() { clear(); }
    LoopTimers(const LoopTimers&) = delete;
    LoopTimers& operator=(const LoopTimers&) = delete;

    // Runs task once after delay; the id names it for cancel().
    Id start(std::chrono::milliseconds delay, std::function<void()> task);
    // Removes a timer that has not fired; nothing for 0 or a fired one.
    void cancel(Id id);
    void clear();
    std::size_t pending() const { return ids_.size(); }

private:
    struct Entry;
    static int fire(void* data);
    static void release(void* data);

    std::set<Id> ids_;
};

} // namespace webkitplugin
