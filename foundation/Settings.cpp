#include "foundation/Settings.h"

namespace zk::util {

bool Settings::get(const std::string& key, std::string* out) const
{
    const auto entry = m_values.find(key);
    if (entry == m_values.end())
        return false;
    *out = entry->second;
    return true;
}

void Settings::set(const std::string& key, const std::string& value)
{
    m_values[key] = value;
    notify(key);
}

void Settings::clear()
{
    Values removed;
    removed.swap(m_values);
    for (const auto& entry : removed)
        notify(entry.first);
}

void Settings::notify(const std::string& key)
{
    // By index, and each listener copied before the call: a listener may
    // register further listeners, which reallocates the vector. Listeners
    // added during the calls hear only later changes.
    const std::string changed = key;
    const size_t count = m_listeners.size();
    for (size_t i = 0; i < count; ++i) {
        Listener listener = m_listeners[i];
        listener(*this, changed);
    }
}

} // namespace zk::util
