#pragma once

#include <pthread.h>

// A plain, non-recursive mutex over POSIX threads: a thread must not lock it
// again while it holds it. Many classes hold one or derive from it.
class ZKMutex {
public:
    class Lock;

    ZKMutex();
    ~ZKMutex();
    ZKMutex(const ZKMutex&) = delete;
    ZKMutex& operator=(const ZKMutex&) = delete;

    void lock();
    void unlock();
    // True when the mutex was free and is now held; never blocks.
    bool tryLock();

private:
    pthread_mutex_t m_mutex;
};

// Scoped guard: holds its mutex from construction to destruction unless moved
// from. Movable (can be returned from a function), not copyable.
class ZKMutex::Lock {
public:
    explicit Lock(ZKMutex& mutex);
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // True while this guard holds a mutex (false after being moved from).
    bool ownsLock() const { return m_mutex != nullptr; }

private:
    ZKMutex* m_mutex;
};
