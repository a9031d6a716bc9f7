#pragma once
// A mutex-guarded map from a key to a weak reference: the shared model data
// caches of a world. putOrGet keeps the first live value, so that two loader
// threads that read the same archive at once end with one shared copy.
// Entries are never removed; an expired one is reused by the next putOrGet.
//
// Threads: any; every operation takes the map's own mutex.

#include <memory>
#include <unordered_map>

#include "foundation/Mutex.h"

namespace zk::util {

template <typename Key, typename Value>
class WeakObjectMap {
public:
    WeakObjectMap() { map_.max_load_factor(1.0f); }
    WeakObjectMap(const WeakObjectMap&) = delete;
    WeakObjectMap& operator=(const WeakObjectMap&) = delete;

    // The live object under key; empty when absent or expired.
    std::shared_ptr<Value> get(const Key& key) const
    {
        ZKMutex::Lock lock(mutex_);
        const auto found = map_.find(key);
        return found == map_.end() ? nullptr : found->second.lock();
    }

    // The live object already under key, else value (now stored).
    std::shared_ptr<Value> putOrGet(const Key& key, std::shared_ptr<Value> value)
    {
        ZKMutex::Lock lock(mutex_);
        std::weak_ptr<Value>& entry = map_[key];
        if (std::shared_ptr<Value> existing = entry.lock())
            return existing;
        entry = value;
        return value;
    }

    // An entry exists under key, alive or not.
    bool contains(const Key& key) const
    {
        ZKMutex::Lock lock(mutex_);
        return map_.count(key) != 0;
    }

    // A live object is stored under key.
    bool containsLive(const Key& key) const { return get(key) != nullptr; }

    std::size_t size() const
    {
        ZKMutex::Lock lock(mutex_);
        return map_.size();
    }

private:
    mutable ZKMutex mutex_;
    std::unordered_map<Key, std::weak_ptr<Value>> map_;
};

} // namespace zk::util
