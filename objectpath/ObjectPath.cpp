#include "objectpath/ObjectPath.h"

#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/StringUtil.h"
#include "objectpath/CacheNames.h"
#include "objectpath/CacheUseRecord.h"
#include "objectpath/CurlDownloadManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// No object server of ours exists yet; ".invalid" never resolves, so a world
// without an "objectpath" setting fetches nothing from a stranger's host.
constexpr const char* kDefaultObjectPath = "http://objects.quelora.invalid/zkbuild/";
constexpr const char* kPathWebFolder = "web";
constexpr const char* kKindFolders[] = {"models", "textures", "animations", "seqs", "groups", "sounds"};
constexpr int kDefaultWorkers = 6;
constexpr int kDefaultLoaders = 3;
constexpr int kMaxThreads = 64; // of each kind; the preference is not trusted blindly
constexpr int kBytesPerMegabyte = 1024 * 1024;
// The cache shows which worlds and pages the user visited: the root is the
// user's alone. Folders below it are made 0755 and stay private through it.
constexpr mode_t kRootMode = 0700;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kXdgParentMode = 0700;

bool isFolder(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool ensureFolder(const std::string& path, mode_t mode)
{
    if (isFolder(path))
        return true;
    ::mkdir(path.c_str(), mode);
    return isFolder(path);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// World text as it may appear in a message: control bytes (terminal escape
// sequences among them) are shown as '?'.
std::string printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// A default root made by an earlier version was open to everybody.
void makePrivate(const std::string& folder)
{
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 0077) != 0)
        ::chmod(folder.c_str(), kRootMode);
}

// "cache_size_limit_mb": the object path's share of the disk cache in MiB;
// 0 for no limit, a negative value for the default.
uint64_t cacheLimitBytes()
{
    const int defaultMegabytes = static_cast<int>(zk::DownloadCacheQuota::kDefaultLimitBytes / kBytesPerMegabyte);
    int megabytes = ConfigFile::standardConfig()->getInteger("cache_size_limit_mb", defaultMegabytes);
    if (megabytes < 0)
        megabytes = defaultMegabytes;
    return static_cast<uint64_t>(megabytes) * kBytesPerMegabyte;
}

// Hands the manager's outcome to the loader threads: the request's own
// handler goes into the callback queue, never this wrapper.
class CallbackQueueDownloadHandler : public zk::DownloadResultHandler {
public:
    CallbackQueueDownloadHandler(zk::CallbackQueue& queue, std::shared_ptr<zk::DownloadCacheQuota> quota,
                                 std::unique_ptr<zk::DownloadResultHandler> inner)
        : m_queue(queue), m_quota(std::move(quota)), m_inner(std::move(inner))
    {
    }

    bool checkInMemoryCache(const std::string& localPath) override
    {
        return m_inner && m_inner->checkInMemoryCache(localPath);
    }

    void handleDownloadCompleted(const std::string& localPath) override { post(true, localPath); }
    void handleDownloadFailed() override { post(false, std::string()); }

private:
    void post(bool success, const std::string& localPath)
    {
        if (!m_inner)
            return;
        zk::CallbackResult result;
        result.success = success;
        result.localPath = localPath;
        result.handler = std::move(m_inner);
        if (success && m_quota)
            result.pin = m_quota->pin(localPath);
        m_queue.put(std::move(result));
    }

    zk::CallbackQueue& m_queue;
    std::shared_ptr<zk::DownloadCacheQuota> m_quota;
    std::unique_ptr<zk::DownloadResultHandler> m_inner;
};

// Counts a request from the moment it is asked for until its handler is
// gone: run on a loader thread, or dropped at shutdown. Requests a handler
// makes while it runs are counted before it goes, so the count reaches zero
// only when nothing at all is under way.
class CountedDownloadHandler : public zk::DownloadResultHandler {
public:
    CountedDownloadHandler(std::shared_ptr<std::atomic<int>> count, std::unique_ptr<zk::DownloadResultHandler> inner)
        : m_count(std::move(count)), m_inner(std::move(inner))
    {
        ++*m_count;
    }
    ~CountedDownloadHandler() override
    {
        m_inner.reset(); // whatever the handler's end sets off is counted first
        --*m_count;
    }
    CountedDownloadHandler(const CountedDownloadHandler&) = delete;
    CountedDownloadHandler& operator=(const CountedDownloadHandler&) = delete;

    bool checkInMemoryCache(const std::string& localPath) override { return m_inner->checkInMemoryCache(localPath); }
    void handleDownloadCompleted(const std::string& localPath) override { m_inner->handleDownloadCompleted(localPath); }
    void handleDownloadFailed() override { m_inner->handleDownloadFailed(); }

private:
    std::shared_ptr<std::atomic<int>> m_count;
    std::unique_ptr<zk::DownloadResultHandler> m_inner;
};

std::unique_ptr<zk::DownloadResultHandler> wrap(ObjectPath::Callback callback)
{
    return std::make_unique<zk::CompatibilityDownloadResultHandler>(std::move(callback));
}

} // namespace

// --- cache root --------------------------------------------------------------

std::string ObjectPath::getCachePath()
{
    const std::string base = zk::paths::cacheBase();
    // ~/.cache itself may be missing on a fresh account.
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos && slash > 0 && !isFolder(base.substr(0, slash)))
        zk::paths::createFolders(base.substr(0, slash), kXdgParentMode);
    ensureFolder(base, kRootMode);
    makePrivate(base);
    std::string root = base + "/";

    const ConfigFile* preferences = ConfigFile::standardConfig();
    const bool customEnabled = preferences->getBool("custom_cache_location_enabled", false);
    const std::string custom = withoutTrailingSlashes(preferences->getString("custom_cache_location", ""));
    if (customEnabled && !custom.empty()) {
        // An existing custom folder keeps the mode its owner gave it.
        if (zk::paths::createFolders(custom, kRootMode) && ensureFolder(custom + "/" + kPathWebFolder, kFolderMode))
            root = custom + "/";
    }
    return root;
}

// --- life cycle --------------------------------------------------------------

ObjectPath::ObjectPath()
    : m_objectPath(kDefaultObjectPath), m_cacheFolderName(urlToFileName(m_objectPath)), m_cacheRoot(getCachePath()),
      m_quota(zk::DownloadCacheQuota::forRoot(m_cacheRoot, cacheLimitBytes()))
{
    ensureFolder(m_cacheRoot + kPathWebFolder, kFolderMode);
}

ObjectPath::~ObjectPath()
{
    // The dispatcher is stopped before the manager goes, so it can never hand
    // a request to a destroyed manager.
    stop();
}

void ObjectPath::start()
{
    if (m_dispatcher.joinable())
        return;
    const ConfigFile* preferences = ConfigFile::standardConfig();
    const std::string downloader = preferences->getString("downloader", "curl");
    const int workers = std::clamp(preferences->getInteger("downloaders", kDefaultWorkers), 1, kMaxThreads);
    const int loaders = std::clamp(preferences->getInteger("loaders", kDefaultLoaders), 0, kMaxThreads);

    LOG_DEBUG("Starting downloads...");
    m_shutdown = false;
    m_dispatchQueue.restart();
    m_callbackQueue.restart();

    {
        ZKMutex::Lock lock(m_mutex);
        m_quota->setLimit(cacheLimitBytes());
    }
    std::unique_ptr<zk::IDownloadManager> manager;
    if (downloader == "curl") {
        // Runs on the workers, while the manager lives (it dies in endShutdown).
        auto onStored = [this](const std::string& path, uint64_t bytes, uint64_t replacedBytes) {
            return quota()->stored(path, bytes, replacedBytes);
        };
        manager = std::make_unique<zk::CurlDownloadManager>(workers, zk::CurlTransferLimits{}, onStored);
    } else {
        if (downloader != "null")
            LOG_WARNING("Unknown download manager or no download manager available.\n");
        manager = std::make_unique<zk::NullDownloadManager>();
    }
    {
        ZKMutex::Lock lock(m_managerMutex);
        m_manager = std::move(manager);
    }
    m_dispatcher = std::thread([this] { dispatcherLoop(); });

    for (int i = 0; i < loaders; ++i)
        m_loaders.push_back(std::make_unique<zk::CallbackRunner>(
            m_callbackQueue, [this](zk::CallbackResult& result) { return keepForPassword(result); }));
    for (auto& loader : m_loaders)
        loader->start();
}

void ObjectPath::stop()
{
    beginShutdown();
    endShutdown();
}

void ObjectPath::beginShutdown()
{
    m_shutdown = true;
    for (auto& loader : m_loaders)
        loader->beginShutdown();
    // stop() marks each queue and broadcasts under its mutex, so no consumer
    // can sleep through it.
    m_dispatchQueue.stop();
    m_callbackQueue.stop();
}

void ObjectPath::endShutdown()
{
    if (m_dispatcher.joinable())
        m_dispatcher.join();
    for (auto& loader : m_loaders)
        loader->endShutdown();
    m_loaders.clear();
    // Aborts running transfers; their failures land in the callback queue
    // after the loaders are gone and are dropped with it.
    releaseManager().reset();
}

std::unique_ptr<zk::IDownloadManager> ObjectPath::releaseManager()
{
    ZKMutex::Lock lock(m_managerMutex);
    return std::move(m_manager);
}

// --- settings ----------------------------------------------------------------

void ObjectPath::awaitWorldSettings()
{
    m_settingsWait.begin();
}

void ObjectPath::setObjectPath(const std::string& url)
{
    const std::string root = getCachePath();
    std::shared_ptr<zk::DownloadCacheQuota> quota = zk::DownloadCacheQuota::forRoot(root, cacheLimitBytes());
    // Credentials in the setting are never sent, nor written into the
    // cache's folder names.
    const std::string withoutCredentials = zk::cachenames::withoutCredentials(url);
    if (withoutCredentials != url)
        LOG_WARNING("The object path %s names credentials; they are not sent\n", printable(withoutCredentials).c_str());
    {
        ZKMutex::Lock lock(m_mutex);
        m_objectPath = url;
        m_cacheFolderName = urlToFileName(withoutCredentials);
        m_cacheRoot = root;
        m_quota = std::move(quota);
        // The root may differ from the constructor's (the custom location was
        // switched meanwhile); full-URL files go to its "web" folder.
        ensureFolder(m_cacheRoot + kPathWebFolder, kFolderMode);
        const std::string folder = m_cacheRoot + m_cacheFolderName;
        ensureFolder(folder, kFolderMode);
        for (const char* kind : kKindFolders)
            ensureFolder(folder + "/" + kind, kFolderMode);
    }
    // After the URL is set: a request that no longer waits reads it.
    for (zk::RequestBelowPath& request : m_settingsWait.urlKnown())
        queueBelowObjectPath(std::move(request));
}

std::string ObjectPath::getObjectPath() const
{
    ZKMutex::Lock lock(m_mutex);
    return m_objectPath;
}

void ObjectPath::setObjectPassword(const std::string& password)
{
    {
        ZKMutex::Lock lock(m_mutex);
        m_objectPassword = password;
    }
    // After the password is set: a handler that no longer waits reads it.
    for (zk::CallbackResult& result : m_settingsWait.passwordKnown())
        m_callbackQueue.put(std::move(result));
}

bool ObjectPath::keepForPassword(zk::CallbackResult& result)
{
    // Only while the password is to come is the file looked at.
    if (!result.success || !m_settingsWait.passwordPending())
        return false;
    return zk::SettingsWait::holdsEncryptedEntry(result.localPath) && m_settingsWait.keepForPassword(result);
}

std::string ObjectPath::getObjectPassword() const
{
    ZKMutex::Lock lock(m_mutex);
    return m_objectPassword;
}

std::string ObjectPath::urlToFileName(const std::string& name)
{
    return zk::cachenames::toFileName(name);
}

std::string ObjectPath::getModelFilename(const std::string& name)
{
    return zk::cachenames::modelFileName(name);
}

// --- download operations ------------------------------------------------------

ObjectPath::Location ObjectPath::base() const
{
    ZKMutex::Lock lock(m_mutex);
    return {m_objectPath, m_cacheRoot + m_cacheFolderName};
}

std::shared_ptr<zk::DownloadCacheQuota> ObjectPath::quota() const
{
    ZKMutex::Lock lock(m_mutex);
    return m_quota;
}

void ObjectPath::queue(Location location, std::unique_ptr<zk::DownloadResultHandler> handler, bool force, int maxAge)
{
    // Every download gets its cache file here: a name that shows in another
    // order than it reads never becomes one.
    if (zk::containsBidiControl(location.localPath)) {
        LOG_WARNING("Not downloading \"%s\": the name holds bidirectional control characters\n",
                    printable(zk::cachenames::withoutCredentials(location.url)).c_str());
        post(false, std::string(), std::move(handler));
        return;
    }
    zk::Download::Request request;
    request.force = force;
    request.maxAge = maxAge;
    request.url = std::move(location.url);
    request.localPath = std::move(location.localPath);
    request.handler = std::move(handler);
    m_dispatchQueue.put(std::move(request));
}

void ObjectPath::queueBelowObjectPath(const std::string& relative, const std::string& cacheFile,
                                      std::unique_ptr<zk::DownloadResultHandler> handler, bool force, int maxAge)
{
    zk::RequestBelowPath request{relative, cacheFile, counted(std::move(handler)), force, maxAge};
    if (!request.handler || m_settingsWait.keepForUrl(request))
        return;
    queueBelowObjectPath(std::move(request));
}

void ObjectPath::queueBelowObjectPath(zk::RequestBelowPath&& request)
{
    const Location at = base();
    std::optional<std::string> url = zk::cachenames::urlBelowRoot(at.url, request.relative);
    if (!url) {
        // The handler still hears of it, on a loader thread like any outcome.
        LOG_WARNING("Not downloading \"%s\": the name leads out of the object path\n",
                    printable(request.relative).c_str());
        post(false, std::string(), std::move(request.handler));
        return;
    }
    queue({std::move(*url), at.localPath + "/" + request.cacheFile}, std::move(request.handler), request.force,
          request.maxAge);
}

void ObjectPath::queueFullUrl(const std::string& url, std::unique_ptr<zk::DownloadResultHandler> handler, bool force,
                              int maxAge)
{
    std::string root;
    {
        ZKMutex::Lock lock(m_mutex);
        root = m_cacheRoot;
    }
    queue({url, root + kPathWebFolder + "/" + urlToFileName(url)}, counted(std::move(handler)), force, maxAge);
}

void ObjectPath::downloadModel(const std::string& name, std::unique_ptr<zk::DownloadResultHandler> handler)
{
    static const std::string kParentPrefix = "../";
    if (name.empty()) {
        // An object without a model (a world's ground without one) has no
        // file to fetch; "models/.zip" is nobody's. The handler hears of it
        // on a loader thread like any outcome.
        post(false, std::string(), counted(std::move(handler)));
        return;
    }
    if (name.rfind(kParentPrefix, 0) == 0) {
        // "../avatars/cy.rwx" lives beside "models/", not inside it.
        const std::string model = getModelFilename(name.substr(kParentPrefix.size()));
        queueBelowObjectPath(model, "models/---" + urlToFileName(model), std::move(handler), false, -1);
    } else {
        const std::string model = getModelFilename(name);
        queueBelowObjectPath("models/" + model, "models/" + urlToFileName(model), std::move(handler), false, -1);
    }
}

void ObjectPath::downloadTexture(const std::string& name, Callback callback, bool relative, bool force, int maxAge)
{
    if (relative)
        queueBelowObjectPath("textures/" + name, "textures/" + urlToFileName(name), wrap(std::move(callback)), force,
                             maxAge);
    else
        queueFullUrl(name, wrap(std::move(callback)), force, maxAge);
}

void ObjectPath::downloadAnimation(const std::string& name, Callback callback)
{
    queueBelowObjectPath("animations/" + name + ".zip", "animations/" + urlToFileName(name) + ".zip",
                         wrap(std::move(callback)), false, -1);
}

void ObjectPath::downloadSeq(const std::string& name, Callback callback)
{
    queueBelowObjectPath("seqs/" + name + ".zip", "seqs/" + urlToFileName(name) + ".zip", wrap(std::move(callback)),
                         false, -1);
}

void ObjectPath::downloadGroup(const std::string& name, Callback callback)
{
    queueBelowObjectPath("groups/" + name + ".zip", "groups/" + urlToFileName(name) + ".zip", wrap(std::move(callback)),
                         false, -1);
}

void ObjectPath::downloadSound(const std::string& name, bool relative, Callback callback)
{
    if (relative)
        queueBelowObjectPath("sounds/" + name, "sounds/" + urlToFileName(name), wrap(std::move(callback)), false, -1);
    else
        queueFullUrl(name, wrap(std::move(callback)), false, -1);
}

void ObjectPath::downloadFromObjectPath(const std::string& subPath, const std::string& localName, Callback callback,
                                        bool force)
{
    // The local name is mapped like every other name, so it cannot leave the
    // object path's cache folder.
    queueBelowObjectPath(subPath, urlToFileName(localName), wrap(std::move(callback)), force, -1);
}

std::unique_ptr<zk::DownloadResultHandler> ObjectPath::counted(std::unique_ptr<zk::DownloadResultHandler> handler)
{
    if (!handler)
        return nullptr; // dropped by the dispatcher, never answered
    auto wrapped = std::make_unique<CountedDownloadHandler>(m_inProgress, std::move(handler));
    // After it is in progress: whoever sees it made also sees it under way
    // (or done).
    ++m_requestsMade;
    return wrapped;
}

void ObjectPath::queueForDispatch(zk::Download::Request&& request)
{
    request.handler = counted(std::move(request.handler));
    m_dispatchQueue.put(std::move(request));
}

// --- dispatcher ----------------------------------------------------------------

void ObjectPath::dispatcherLoop()
{
    while (!m_shutdown) {
        zk::Download::Request request;
        if (!m_dispatchQueue.get(&request))
            continue;
        dispatchRequest(std::move(request));
    }
    LOG_DEBUG("Dispatcher function ended");
}

void ObjectPath::post(bool success, const std::string& localPath, std::unique_ptr<zk::DownloadResultHandler> handler,
                      zk::DownloadCacheQuota::Pin pin)
{
    zk::CallbackResult result;
    result.success = success;
    result.localPath = success ? localPath : std::string();
    result.handler = std::move(handler);
    result.pin = std::move(pin);
    m_callbackQueue.put(std::move(result));
}

void ObjectPath::dispatchRequest(zk::Download::Request&& request)
{
    if (!request.handler)
        return;
    const std::shared_ptr<zk::DownloadCacheQuota> cache = quota();
    // Pinned before the file is looked at: an eviction either ran before
    // (the file is missing and downloaded again) or leaves it alone.
    zk::DownloadCacheQuota::Pin pin = cache->pin(request.localPath);

    if (!request.force && request.maxAge < 0) {
        bool inMemory = false;
        try {
            inMemory = request.handler->checkInMemoryCache(request.localPath);
        } catch (...) {
            inMemory = false; // a failing check only costs a disk look-up
        }
        if (inMemory) {
            zk::CacheUseRecord::process().use(request.localPath);
            post(true, request.localPath, std::move(request.handler), std::move(pin));
            return;
        }
    }

    if (zk::answerFromStoredCopy(request)) {
        post(true, request.localPath, std::move(request.handler), std::move(pin));
        return;
    }

    // Checked only now that a transfer is needed: a copy in memory or on disk
    // is still answered, but nothing else than http and https is fetched.
    if (!zk::cachenames::isFetchableUrl(request.url)) {
        LOG_WARNING("Not downloading \"%s\": only http and https URLs are fetched\n",
                    printable(zk::cachenames::withoutCredentials(request.url)).c_str());
        post(false, std::string(), std::move(request.handler));
        return;
    }
    request.url = zk::cachenames::withoutCredentials(zk::cachenames::encodeForRequest(request.url));
    request.handler = std::make_unique<CallbackQueueDownloadHandler>(m_callbackQueue, cache,
                                                                     std::move(request.handler));
    // The manager lives until this thread is joined (endShutdown).
    m_manager->addDownloadRequest(std::move(request));
}

// --- queries -------------------------------------------------------------------

size_t ObjectPath::dispatchQueueSize() const
{
    return m_dispatchQueue.size();
}

size_t ObjectPath::callbackQueueSize() const
{
    return m_callbackQueue.size();
}

size_t ObjectPath::downloadQueueSize() const
{
    ZKMutex::Lock lock(m_managerMutex);
    return m_manager ? m_manager->pendingDownloads() : 0;
}

void ObjectPath::getFilesLoading(std::vector<std::string>& files) const
{
    for (const auto& loader : m_loaders)
        files.push_back(loader->currentFile());
}

void ObjectPath::getFilesDownloading(std::vector<zk::DownloaderStatus>& status) const
{
    ZKMutex::Lock lock(m_managerMutex);
    status = m_manager ? m_manager->getDownloading() : std::vector<zk::DownloaderStatus>();
}

int ObjectPath::requestsInProgress() const
{
    return m_inProgress->load();
}

int ObjectPath::getNumDownloads() const
{
    return static_cast<int>(callbackQueueSize() + downloadQueueSize());
}
