#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/Mutex.h"
#include "objectpath/CallbackRunner.h"
#include "objectpath/Download.h"
#include "objectpath/DownloadCacheQuota.h"
#include "objectpath/DownloadManager.h"
#include "objectpath/DownloadResultHandler.h"
#include "objectpath/SettingsWait.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <vector>

// The content fetcher of one world: turns the names of models, textures,
// animations, sequences, groups, sounds and other files into URLs under the
// world's object path and into files of the disk cache, answers from the
// cache when the copy may be used, otherwise downloads, and delivers every
// outcome to the request's handler on a loader thread.
//
// Threads: one dispatcher, the download manager's workers and "loaders"
// loader threads. The download operations may be called from any thread
// (the main thread and handlers on loader threads); they never block.
class ObjectPath {
public:
    using Callback = std::function<void(bool ok, const std::string& localPath)>;

    // The cache root, ending in "/": $XDG_CACHE_HOME/Quelora, or the folder
    // the preferences name ("custom_cache_location_enabled",
    // "custom_cache_location"). Made when missing, readable by the user
    // alone (0700); reads the preferences on every call.
    static std::string getCachePath();

    ObjectPath();
    // Stops every thread first (also when stop() was not called); requests
    // and outcomes still queued are dropped, their handlers not called.
    ~ObjectPath();
    ObjectPath(const ObjectPath&) = delete;
    ObjectPath& operator=(const ObjectPath&) = delete;

    // Reads "downloader", "downloaders", "loaders" and "cache_size_limit_mb"
    // (the downloads' share of the disk cache, MiB; least recently used
    // files are deleted beyond it) and starts the threads.
    void start();
    // beginShutdown() + endShutdown().
    void stop();
    // Tells every thread to stop and wakes them.
    void beginShutdown();
    // Joins the dispatcher and the loader threads, then stops the download
    // manager (running transfers are aborted; their outcomes stay queued and
    // are dropped with the object path).
    void endShutdown();

    // The world's settings are still to come (a world server sends them
    // after the enter, and its first objects may come before them): from
    // now on a request below the object path waits until setObjectPath
    // names the world's URL, and a downloaded file that holds an encrypted
    // archive entry waits until setObjectPassword gives the world's
    // password, before its handler runs. What waits counts in
    // requestsInProgress(). Without this call nothing waits.
    void awaitWorldSettings();

    // Base URL of the world's files; also makes its cache folders. Names are
    // fetched below it: a name may climb to it with "../" but never above,
    // and credentials in it ("user:password@") are never sent.
    void setObjectPath(const std::string& url);
    std::string getObjectPath() const;
    // Opens encrypted archive entries only; never sent over the network.
    void setObjectPassword(const std::string& password);
    std::string getObjectPassword() const;

    static std::string urlToFileName(const std::string& name);
    static std::string getModelFilename(const std::string& name);

    // Download operations: each queues one request and returns at once; the
    // outcome always arrives at the handler or callback, on a loader thread.
    void downloadModel(const std::string& name, std::unique_ptr<zk::DownloadResultHandler> handler);
    // relative: name is under the object path's "textures/"; else a full URL.
    void downloadTexture(const std::string& name, Callback callback, bool relative, bool force, int maxAge);
    void downloadAnimation(const std::string& name, Callback callback);
    void downloadSeq(const std::string& name, Callback callback);
    void downloadGroup(const std::string& name, Callback callback);
    // relative: name is under the object path's "sounds/"; else a full URL.
    void downloadSound(const std::string& name, bool relative, Callback callback);
    void downloadFromObjectPath(const std::string& subPath, const std::string& localName, Callback callback,
                                bool force);
    void queueForDispatch(zk::Download::Request&& request);

    size_t dispatchQueueSize() const;
    size_t callbackQueueSize() const;
    size_t downloadQueueSize() const;
    // One entry per loader thread: the file it is handling, empty when idle.
    void getFilesLoading(std::vector<std::string>& files) const;
    void getFilesDownloading(std::vector<zk::DownloaderStatus>& status) const;
    // Outcomes waiting for a loader thread plus downloads waiting for a worker.
    int getNumDownloads() const;
    // Requests asked for whose handler has not finished yet, wherever they
    // are: queued, looked up, downloading, or waiting for or running on a
    // loader thread. Zero only when nothing is under way.
    int requestsInProgress() const;
    // Requests asked for since the object path was made, handled or not.
    std::uint64_t requestsMade() const { return m_requestsMade.load(); }

private:
    using DispatchQueue = zk::util::BlockingQueue_Pthreads<std::queue<zk::Download::Request>>;

    struct Location {
        std::string url;
        std::string localPath;
    };

    void dispatcherLoop();                                 // dispatcher thread
    void dispatchRequest(zk::Download::Request&& request); // dispatcher thread
    void post(bool success, const std::string& localPath, std::unique_ptr<zk::DownloadResultHandler> handler,
              zk::DownloadCacheQuota::Pin pin = {});
    // The handler, counted in requestsInProgress() until it is destroyed.
    std::unique_ptr<zk::DownloadResultHandler> counted(std::unique_ptr<zk::DownloadResultHandler> handler);
    // The handler is counted already.
    void queue(Location location, std::unique_ptr<zk::DownloadResultHandler> handler, bool force, int maxAge);
    // `relative` below the object path, cached as `cacheFile` in its folder;
    // a name that leads out of the object path fails.
    void queueBelowObjectPath(const std::string& relative, const std::string& cacheFile,
                              std::unique_ptr<zk::DownloadResultHandler> handler, bool force, int maxAge);
    // The same with the handler counted, once the object path's URL is known.
    void queueBelowObjectPath(zk::RequestBelowPath&& request);
    // Loader threads: takes an outcome away while the world's password is
    // still to come and the file holds an encrypted entry.
    bool keepForPassword(zk::CallbackResult& result);
    // A full URL, cached in the root's "web" folder.
    void queueFullUrl(const std::string& url, std::unique_ptr<zk::DownloadResultHandler> handler, bool force,
                      int maxAge);
    // Object path URL and its cache folder, under the mutex.
    Location base() const;
    std::shared_ptr<zk::DownloadCacheQuota> quota() const;
    std::unique_ptr<zk::IDownloadManager> releaseManager();

    mutable ZKMutex m_mutex; // the strings and the quota below
    std::string m_objectPath;
    std::string m_cacheFolderName; // of the object path, without credentials
    std::string m_objectPassword;
    std::string m_cacheRoot;
    std::shared_ptr<zk::DownloadCacheQuota> m_quota; // of the cache root

    std::atomic<bool> m_shutdown{false};
    // Shared with the handlers it counts, which may outlive the object path.
    std::shared_ptr<std::atomic<int>> m_inProgress = std::make_shared<std::atomic<int>>(0);
    std::atomic<std::uint64_t> m_requestsMade{0};
    mutable ZKMutex m_managerMutex; // the manager pointer, for queries
    std::unique_ptr<zk::IDownloadManager> m_manager;
    DispatchQueue m_dispatchQueue;
    zk::CallbackQueue m_callbackQueue;
    zk::SettingsWait m_settingsWait; // requests and outcomes waiting for the world's settings
    std::thread m_dispatcher;
    std::vector<std::unique_ptr<zk::CallbackRunner>> m_loaders;
};
