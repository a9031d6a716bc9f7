#include "objectpath/DownloadManager.h"

#include <cstdio>
#include <utility>

#include "foundation/Log.h"

namespace zk {

// --- DownloadQueue ---------------------------------------------------------

void DownloadQueue::push(Download::Request&& request)
{
    if (auto running = m_running.find(request.url); running != m_running.end()) {
        running->second->handlers.push_back(std::move(request.handler));
        return;
    }
    auto& slot = m_waiting[request.url];
    if (!slot) {
        slot = std::make_unique<Download>();
        slot->url = request.url;
        slot->localPath = request.localPath;
    }
    slot->handlers.push_back(std::move(request.handler));
}

bool DownloadQueue::holds(const std::string& url) const
{
    return m_running.count(url) != 0 || m_waiting.count(url) != 0;
}

const Download* DownloadQueue::front() const
{
    return m_waiting.empty() ? nullptr : m_waiting.begin()->second.get();
}

std::unique_ptr<Download> DownloadQueue::pop()
{
    if (m_waiting.empty())
        return nullptr;
    auto node = m_waiting.extract(m_waiting.begin());
    std::unique_ptr<Download> download = std::move(node.mapped());
    m_running[download->url] = download.get();
    return download;
}

std::vector<std::unique_ptr<DownloadResultHandler>> DownloadQueue::finish(Download& download)
{
    if (auto running = m_running.find(download.url); running != m_running.end() && running->second == &download)
        m_running.erase(running);
    return std::move(download.handlers);
}

std::vector<std::unique_ptr<Download>> DownloadQueue::takeAll()
{
    std::vector<std::unique_ptr<Download>> all;
    all.reserve(m_waiting.size());
    for (auto& entry : m_waiting)
        all.push_back(std::move(entry.second));
    m_waiting.clear();
    return all;
}

// --- ThreadedDownloader ----------------------------------------------------

ThreadedDownloader::~ThreadedDownloader()
{
    // Derived workers stop their thread in their own destructor (the thread
    // runs their runLoop); this only catches a thread that was never told,
    // so the stop lines are not written a second time.
    if (m_thread.joinable()) {
        beginShutdown();
        endShutdown();
    }
}

void ThreadedDownloader::start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { runLoop(); });
}

void ThreadedDownloader::beginShutdown()
{
    ZKMutex::Lock lock(m_stopMutex);
    m_stop = true;
}

void ThreadedDownloader::endShutdown()
{
    LOG_DEBUG("Stopping downloader %p.", static_cast<void*>(this));
    if (m_thread.joinable())
        m_thread.join();
    LOG_DEBUG("Downloader %p has been stopped.", static_cast<void*>(this));
}

DownloaderStatus ThreadedDownloader::status() const
{
    ZKMutex::Lock lock(m_statusMutex);
    return m_status;
}

void ThreadedDownloader::setStatusUrl(const std::string& url)
{
    ZKMutex::Lock lock(m_statusMutex);
    m_status.url = url;
}

void ThreadedDownloader::setStatusProgress(bool active, unsigned long downloaded, unsigned long total)
{
    ZKMutex::Lock lock(m_statusMutex);
    m_status.active = active;
    m_status.downloaded = downloaded;
    m_status.total = total;
}

bool ThreadedDownloader::threadShouldStop() const
{
    ZKMutex::Lock lock(m_stopMutex);
    return m_stop;
}

// --- ThreadedDownloadManagerBase -------------------------------------------

ThreadedDownloadManagerBase::~ThreadedDownloadManagerBase()
{
    ThreadedDownloadManagerBase::stop();
}

void ThreadedDownloadManagerBase::addWorker(std::unique_ptr<ThreadedDownloader> worker)
{
    m_workers.push_back(std::move(worker));
}

void ThreadedDownloadManagerBase::startWorkers()
{
    for (auto& worker : m_workers)
        worker->start();
}

void ThreadedDownloadManagerBase::addDownloadRequest(Download::Request&& request)
{
    if (!request.handler)
        return;
    pthread_mutex_lock(&m_queue.mutex);
    const bool stopped = m_queue.stopped;
    // Looked at under the queue's lock: a transfer stores its file before it
    // leaves the queue, so an ended one is seen either here or in the queue.
    const bool stored = !stopped && !m_queue.queue.holds(request.url) && answerFromStoredCopy(request);
    if (!stopped && !stored)
        m_queue.queue.push(std::move(request));
    pthread_mutex_unlock(&m_queue.mutex);
    if (stored) {
        request.handler->handleDownloadCompleted(request.localPath);
        return;
    }
    if (stopped) {
        // No worker will ever take it: the handler still gets its outcome.
        request.handler->handleDownloadFailed();
        return;
    }
    pthread_cond_signal(&m_queue.condition);
}

unsigned long ThreadedDownloadManagerBase::pendingDownloads() const
{
    pthread_mutex_lock(&m_queue.mutex);
    const unsigned long size = m_queue.queue.size();
    pthread_mutex_unlock(&m_queue.mutex);
    return size;
}

std::vector<DownloaderStatus> ThreadedDownloadManagerBase::getDownloading() const
{
    std::vector<DownloaderStatus> result;
    result.reserve(m_workers.size());
    for (const auto& worker : m_workers)
        result.push_back(worker->status());
    return result;
}

void ThreadedDownloadManagerBase::stop()
{
    for (auto& worker : m_workers)
        worker->beginShutdown();
    // Marks the queue stopped and broadcasts under its mutex: a worker that is
    // just about to wait sees the mark and cannot sleep through the wake-up.
    m_queue.stop();
    while (!m_workers.empty())
        m_workers.pop_back(); // each destructor joins its thread

    pthread_mutex_lock(&m_queue.mutex);
    std::vector<std::unique_ptr<Download>> waiting = m_queue.queue.takeAll();
    pthread_mutex_unlock(&m_queue.mutex);
    for (auto& download : waiting)
        for (auto& handler : download->handlers)
            if (handler)
                handler->handleDownloadFailed();
}

// --- NullDownloadManager ---------------------------------------------------

void NullDownloadManager::addDownloadRequest(Download::Request&& request)
{
    if (request.handler)
        request.handler->handleDownloadFailed();
}

} // namespace zk
