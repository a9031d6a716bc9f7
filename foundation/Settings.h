#pragma once

#include "foundation/SettingConverters.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zk::util {

// A string key/value map that tells its listeners about every change. The
// world keeps the world server's settings in one. Not thread-safe: used on
// the thread that owns the world; listeners that touch rendering state queue
// their work themselves.
class Settings {
public:
    using Values = std::map<std::string, std::string>;
    using Listener = std::function<void(Settings&, const std::string& key)>;

    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // True and *out assigned when the key exists; otherwise *out untouched.
    bool get(const std::string& key, std::string* out) const;

    // The key's text decoded by Converter; the default when the key is
    // absent or the text does not decode.
    template <typename T, typename Converter = settingconverters::Converter<T>>
    T get(const std::string& key, const T& defaultValue) const
    {
        const auto entry = m_values.find(key);
        if (entry == m_values.end())
            return defaultValue;
        T value = defaultValue;
        if (!Converter::decode(entry->second, value))
            return defaultValue;
        return value;
    }

    // Stores the value, then calls every listener with (this, key) in
    // registration order, even when the value did not change.
    void set(const std::string& key, const std::string& value);

    const Values& getAll() const { return m_values; }

    // Empties the map, then calls every listener once per removed key, in
    // key order; the listeners see each key as absent.
    void clear();

    // A listener for every change. Listeners cannot be removed.
    template <typename F>
    void addOnSettingChanged(F listener)
    {
        m_listeners.emplace_back(std::move(listener));
    }

    // Calls f(settings, key) only for changes of exactly this key.
    template <typename F>
    void addOnSettingChanged(const std::string& key, F f)
    {
        m_listeners.emplace_back([key, f = std::move(f)](Settings& settings, const std::string& changed) {
            if (changed == key)
                f(settings, changed);
        });
    }

    // Calls f() once for each change of a key in the list.
    template <typename F>
    void addOnSettingChanged(const std::vector<std::string>& keys, F f)
    {
        m_listeners.emplace_back([keys, f = std::move(f)](Settings&, const std::string& changed) {
            if (std::find(keys.begin(), keys.end(), changed) != keys.end())
                f();
        });
    }

private:
    void notify(const std::string& key);

    Values m_values;
    std::vector<Listener> m_listeners;
};

} // namespace zk::util
