#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/Mutex.h"
#include "objectpath/Download.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zk {

// Snapshot of one worker.
struct DownloaderStatus {
    std::string url;     // empty when idle
    bool active = false; // progress figures are known
    unsigned long downloaded = 0;
    unsigned long total = 0; // 0 when unknown
};

// Takes the downloads the dispatcher decided on and tells every waiting
// handler how each transfer ended.
class IDownloadManager {
public:
    virtual ~IDownloadManager() = default;
    // Dispatcher thread. Takes over the request; its handler gets exactly one
    // outcome. A request that finds no transfer of its URL waiting or running
    // is first answered by the cached copy when that now serves it (the copy
    // then counts as used, for the cache quota): the caller looked before a
    // transfer of the URL ended, and a second transfer would fetch the same
    // file again.
    virtual void addDownloadRequest(Download::Request&& request) = 0;
    virtual unsigned long pendingDownloads() const = 0;
    virtual std::vector<DownloaderStatus> getDownloading() const = 0;
};

// Waiting downloads keyed by URL (served in byte-wise URL order), plus the
// transfers that workers are running, so that a request for a URL that is
// waiting or already being fetched shares that transfer instead of starting
// a second one into the same cache file.
class DownloadQueue {
public:
    using value_type = std::unique_ptr<Download>;

    // Joins a waiting or running download for the URL, or enters a new one
    // with the request's cache file.
    void push(Download::Request&& request);
    // Whether a download for the URL waits or runs.
    bool holds(const std::string& url) const;
    // The waiting download with the smallest URL; null when none waits.
    const Download* front() const;
    // Removes the front download and hands it to the caller, marking its URL
    // as being transferred until finish().
    std::unique_ptr<Download> pop();
    // Ends a running transfer: forgets its URL and returns every handler that
    // joined it, in arrival order.
    std::vector<std::unique_ptr<DownloadResultHandler>> finish(Download& download);
    // Every waiting download, in URL order, removed from the queue.
    std::vector<std::unique_ptr<Download>> takeAll();

    bool empty() const { return m_waiting.empty(); }
    unsigned long size() const { return m_waiting.size(); }

private:
    std::map<std::string, std::unique_ptr<Download>> m_waiting;
    std::map<std::string, Download*> m_running;
};

using DownloadBlockingQueue = util::BlockingQueue_Pthreads<DownloadQueue>;

// A worker thread with a stop flag and a status record.
class ThreadedDownloader {
public:
    virtual ~ThreadedDownloader();
    ThreadedDownloader(const ThreadedDownloader&) = delete;
    ThreadedDownloader& operator=(const ThreadedDownloader&) = delete;

    virtual void start();
    virtual void beginShutdown();
    // Joins the thread (a running transfer is aborted by its progress check).
    virtual void endShutdown();

    DownloaderStatus status() const;

protected:
    ThreadedDownloader() = default;
    virtual void runLoop() = 0; // worker thread

    void setStatusUrl(const std::string& url);
    void setStatusProgress(bool active, unsigned long downloaded, unsigned long total);
    bool threadShouldStop() const;

private:
    std::thread m_thread;
    mutable ZKMutex m_stopMutex;
    bool m_stop = false;
    mutable ZKMutex m_statusMutex;
    DownloaderStatus m_status;
};

// A manager whose workers share one URL-keyed queue.
class ThreadedDownloadManagerBase : public IDownloadManager {
public:
    ~ThreadedDownloadManagerBase() override;

    void addDownloadRequest(Download::Request&& request) override;
    unsigned long pendingDownloads() const override;
    std::vector<DownloaderStatus> getDownloading() const override;
    // Stops every worker (aborting running transfers, whose handlers are told
    // of the failure) and fails every waiting download, in URL order.
    virtual void stop();

protected:
    ThreadedDownloadManagerBase() = default;
    // Adds a worker; call startWorkers() once all exist.
    void addWorker(std::unique_ptr<ThreadedDownloader> worker);
    void startWorkers();

    mutable DownloadBlockingQueue m_queue;

private:
    std::vector<std::unique_ptr<ThreadedDownloader>> m_workers;
};

// Fails every request at once, on the caller's thread.
class NullDownloadManager : public IDownloadManager {
public:
    void addDownloadRequest(Download::Request&& request) override;
    unsigned long pendingDownloads() const override { return 0; }
    std::vector<DownloaderStatus> getDownloading() const override { return {}; }
};

} // namespace zk
