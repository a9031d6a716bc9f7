#include "foundation/Mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/Log.h"

namespace {

// A failing pthread mutex call means a broken invariant (unlocking a mutex
// that is not held, locking a destroyed one): stop loudly rather than run on
// with unguarded data.
void checkResult(int result, const char* what)
{
    if (result != 0) {
        LOG_ERROR("ZKMutex: %s failed: %s\n", what, std::strerror(result));
        std::abort();
    }
}

} // namespace

ZKMutex::ZKMutex()
{
    checkResult(pthread_mutex_init(&m_mutex, nullptr), "pthread_mutex_init");
}

ZKMutex::~ZKMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void ZKMutex::lock()
{
    checkResult(pthread_mutex_lock(&m_mutex), "pthread_mutex_lock");
}

void ZKMutex::unlock()
{
    checkResult(pthread_mutex_unlock(&m_mutex), "pthread_mutex_unlock");
}

bool ZKMutex::tryLock()
{
    const int result = pthread_mutex_trylock(&m_mutex);
    if (result == EBUSY)
        return false;
    checkResult(result, "pthread_mutex_trylock");
    return true;
}

ZKMutex::Lock::Lock(ZKMutex& mutex) : m_mutex(&mutex)
{
    m_mutex->lock();
}

ZKMutex::Lock::Lock(Lock&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}

ZKMutex::Lock& ZKMutex::Lock::operator=(Lock&& other) noexcept
{
    if (this != &other) {
        if (m_mutex)
            m_mutex->unlock();
        m_mutex = std::exchange(other.m_mutex, nullptr);
    }
    return *this;
}

ZKMutex::Lock::~Lock()
{
    if (m_mutex)
        m_mutex->unlock();
}
