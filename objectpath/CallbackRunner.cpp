#include "objectpath/CallbackRunner.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "foundation/Log.h"

namespace zk {

CallbackRunner::CallbackRunner(CallbackQueue& queue, Keep keep) : m_queue(queue), m_keep(std::move(keep)) {}

CallbackRunner::~CallbackRunner()
{
    // Normally the owner has joined already; never leave a running thread.
    if (m_thread.joinable()) {
        beginShutdown();
        m_queue.stop();
        endShutdown();
    }
}

void CallbackRunner::start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { runloop(); });
}

void CallbackRunner::beginShutdown()
{
    ZKMutex::Lock lock(m_mutex);
    m_shutdown = true;
}

void CallbackRunner::endShutdown()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::string CallbackRunner::currentFile() const
{
    ZKMutex::Lock lock(m_mutex);
    return m_currentFile;
}

void CallbackRunner::setCurrentFile(const std::string& path)
{
    ZKMutex::Lock lock(m_mutex);
    m_currentFile = path;
}

bool CallbackRunner::shouldStop() const
{
    ZKMutex::Lock lock(m_mutex);
    return m_shutdown;
}

void CallbackRunner::runloop()
{
    while (!shouldStop()) {
        CallbackResult result;
        if (!m_queue.get(&result))
            continue;
        if (shouldStop())
            break; // shutdown began while waiting: the outcome is dropped, not run
        setCurrentFile(result.localPath);
        if (kept(result)) {
            setCurrentFile(std::string());
            continue;
        }
        runHandler(result);
        // The file may be evicted once its handler has run; its hold goes
        // before the handler, whose end is what requestsInProgress() counts.
        result.pin = {};
        result.handler.reset(); // destroyed here, on the loader thread
        setCurrentFile(std::string());
    }
    LOG_DEBUG("Callback runner function ended");
}

bool CallbackRunner::kept(CallbackResult& result)
{
    if (!m_keep || !result.handler)
        return false;
    try {
        return m_keep(result);
    } catch (const std::exception& e) {
        // The handler runs now; it meets the same file and reports it.
        LOG_WARNING("Loading \"%s\": %s\n", result.localPath.c_str(), e.what());
        return false;
    }
}

void CallbackRunner::runHandler(CallbackResult& result)
{
    if (!result.handler)
        return;
    // A broken or hostile file must not take the whole program down: whatever
    // a handler throws is reported and the load counts as failed.
    try {
        if (result.success)
            result.handler->handleDownloadCompleted(result.localPath);
        else
            result.handler->handleDownloadFailed();
    } catch (const std::exception& e) {
        ++m_handlerErrors;
        LOG_WARNING("Loading \"%s\" failed: %s\n", result.localPath.c_str(), e.what());
    } catch (...) {
        ++m_handlerErrors;
        LOG_WARNING("Loading \"%s\" failed: unknown error\n", result.localPath.c_str());
    }
}

} // namespace zk
