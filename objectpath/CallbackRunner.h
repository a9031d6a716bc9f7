#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/Mutex.h"
#include "objectpath/DownloadCacheQuota.h"
#include "objectpath/DownloadResultHandler.h"

#include <atomic>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <thread>

namespace zk {

// One outcome waiting for a loader thread.
struct CallbackResult {
    bool success = false;
    std::string localPath; // empty on failure
    std::unique_ptr<DownloadResultHandler> handler;
    // Keeps the file from cache eviction until the handler has run.
    DownloadCacheQuota::Pin pin;
};

using CallbackQueue = util::BlockingQueue_Pthreads<std::queue<CallbackResult>>;

// One loader thread: takes outcomes from the callback queue and runs their
// handlers. Handlers do the heavy per-file work (model parsing, image
// decoding), so they never run on the main thread.
class CallbackRunner {
public:
    // Takes an outcome whose handler may not run yet (true: it was moved
    // away, to be queued again later). Loader thread.
    using Keep = std::function<bool(CallbackResult& result)>;

    explicit CallbackRunner(CallbackQueue& queue, Keep keep = {});
    ~CallbackRunner();
    CallbackRunner(const CallbackRunner&) = delete;
    CallbackRunner& operator=(const CallbackRunner&) = delete;

    void start();
    // Sets the stop flag; the owner then stops the queue to wake the thread.
    void beginShutdown();
    // Joins the thread when it runs.
    void endShutdown();

    // The file whose handler runs now; empty when idle. Any thread.
    std::string currentFile() const;
    void setCurrentFile(const std::string& path);

    // Handlers that threw since start (counted as failed loads).
    unsigned long handlerErrors() const { return m_handlerErrors.load(); }

private:
    void runloop(); // loader thread
    bool shouldStop() const;
    void runHandler(CallbackResult& result); // loader thread
    bool kept(CallbackResult& result);       // loader thread

    CallbackQueue& m_queue;
    Keep m_keep;
    mutable ZKMutex m_mutex;
    std::string m_currentFile;
    bool m_shutdown = false;
    std::thread m_thread;
    std::atomic<unsigned long> m_handlerErrors{0};
};

} // namespace zk
