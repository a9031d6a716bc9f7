#include "webrenderer/internal/LoopTimers.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace webkitplugin {

struct LoopTimers::Entry {
    LoopTimers* owner;
    Id id;
    std::function<void()> task;
};

int LoopTimers::fire(void* data)
{
    Entry& entry = *static_cast<Entry*>(data);
    entry.owner->ids_.erase(entry.id);
    // The task may clear the set or destroy its owner: it runs last, from
    // the entry, which GLib frees only after this returns.
    if (entry.task)
        entry.task();
    return G_SOURCE_REMOVE;
}

void LoopTimers::release(void* data)
{
    std::unique_ptr<Entry> owned(static_cast<Entry*>(data));
}

LoopTimers::Id LoopTimers::start(std::chrono::milliseconds delay, std::function<void()> task)
{
    auto entry = std::make_unique<Entry>(Entry{this, 0, std::move(task)});
    Entry* raw = entry.get();
    const guint interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
    const Id id = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, fire, entry.release(), release);
    raw->id = id;
    ids_.insert(id);
    return id;
}

void LoopTimers::cancel(Id id)
{
    if (id != 0 && ids_.erase(id) > 0)
        g_source_remove(id);
}

void LoopTimers::clear()
{
    for (Id id : ids_)
        g_source_remove(id);
    ids_.clear();
}

} // namespace webkitplugin
