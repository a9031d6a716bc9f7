#include "objectpath/CurlDownloadManager.h"

#include "foundation/Log.h"
#include "objectpath/CacheNames.h"
#include "objectpath/CacheUseRecord.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zk {
namespace {

constexpr const char* kUserAgent = "Quelora/0.4.11";
// World content only ever comes over the web; libcurl would also speak
// file://, dict://, gopher:// and more, and redirects could reach them.
constexpr const char* kAllowedProtocols = "http,https";
constexpr int kMaxWorkers = 64;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The body goes to a temporary file beside the cache file and is renamed into
// place only when the transfer succeeded, so a partial file is never seen
// under the cache name (by a concurrent request, or after a crash).
class TemporaryCacheFile {
public:
    explicit TemporaryCacheFile(std::string finalPath) : m_finalPath(std::move(finalPath)) {}
    ~TemporaryCacheFile() { discard(); }

    bool isOpen() const { return m_file != nullptr; }
    const std::string& finalPath() const { return m_finalPath; }

    bool open()
    {
        std::string pattern = m_finalPath + cachenames::kPartialMarker + "XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            return false;
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            ::close(fd);
            ::unlink(pattern.c_str());
            return false;
        }
        m_file.reset(file);
        m_tempPath = pattern;
        return true;
    }

    bool write(const char* data, size_t bytes) { return std::fwrite(data, 1, bytes, m_file.get()) == bytes; }

    // Closes the file; false when buffered data could not be written.
    bool close()
    {
        if (!m_file)
            return true;
        FILE* file = m_file.release();
        const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
        return std::fclose(file) == 0 && flushed;
    }

    // Moves the finished file to its cache name. An empty body still gives an
    // (empty) file, so success never points at a missing or stale copy.
    // replacedBytes: the size of the copy it replaced, 0 for none.
    bool commit(uint64_t& replacedBytes)
    {
        if (m_tempPath.empty() && !open())
            return false;
        if (!close())
            return false;
        struct stat previous {};
        replacedBytes = ::lstat(m_finalPath.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)
                            ? static_cast<uint64_t>(previous.st_size)
                            : 0;
        // Used now, not when the transfer began: the newest file of the cache
        // is the last one an eviction takes. Stamped before the move, so that
        // the file never shows under its name with the age of the transfer.
        CacheUseRecord::process().use(m_finalPath, m_tempPath);
        if (std::rename(m_tempPath.c_str(), m_finalPath.c_str()) != 0)
            return false;
        m_tempPath.clear();
        return true;
    }

    void discard()
    {
        m_file.reset();
        if (!m_tempPath.empty()) {
            ::unlink(m_tempPath.c_str());
            m_tempPath.clear();
        }
    }

private:
    std::string m_finalPath;
    std::string m_tempPath;
    std::unique_ptr<FILE, FileCloser> m_file;
};

class CCurlDownloader : public ThreadedDownloader {
public:
    CCurlDownloader(DownloadBlockingQueue& queue, const CurlTransferLimits& limits, StoredFileCallback onStored)
        : m_queue(queue), m_limits(limits), m_onStored(std::move(onStored))
    {
    }

    ~CCurlDownloader() override
    {
        // Joined here, while the members runLoop uses still exist.
        beginShutdown();
        endShutdown();
    }

protected:
    void runLoop() override; // worker thread

private:
    // How the last request of a redirect chain ended.
    struct Answer {
        CURLcode result = CURLE_OK;
        long code = 0;
        std::string refusal; // why a redirect was not followed; empty otherwise
    };

    std::unique_ptr<Download> takeNext();
    // Runs one transfer and reports it; true when it was aborted for a stop.
    bool transfer(CURL* easy, Download& download);
    void configure(CURL* easy);
    // Requests `url` and follows the redirects that stay on its origin.
    Answer fetch(CURL* easy, const std::string& url);
    void report(Download& download, bool ok);

    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);

    DownloadBlockingQueue& m_queue;
    const CurlTransferLimits m_limits;
    const StoredFileCallback m_onStored;
    // State of the running transfer; touched only by this worker's thread.
    CURL* m_easy = nullptr;
    TemporaryCacheFile* m_file = nullptr;
    long long m_written = 0;
    long long m_dropped = 0; // body bytes of the current redirect answer
};

bool isRedirect(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::unique_ptr<Download> CCurlDownloader::takeNext()
{
    pthread_mutex_lock(&m_queue.mutex);
    // The stop mark is tested under the queue's mutex before waiting, so the
    // manager's stop (which broadcasts under that mutex) is never missed.
    if (m_queue.queue.empty() && !m_queue.stopped)
        pthread_cond_wait(&m_queue.condition, &m_queue.mutex);
    std::unique_ptr<Download> download = m_queue.queue.pop();
    pthread_mutex_unlock(&m_queue.mutex);
    return download;
}

void CCurlDownloader::runLoop()
{
    EasyHandle easy(curl_easy_init());
    while (!threadShouldStop()) {
        std::unique_ptr<Download> download = takeNext();
        if (!download)
            continue;
        if (!easy) {
            LOG_ERROR("Download of %s failed: no transfer handle\n", download->url.c_str());
            report(*download, false);
            continue;
        }
        if (transfer(easy.get(), *download))
            break;
    }
}

void CCurlDownloader::configure(CURL* easy)
{
    curl_easy_reset(easy); // options are set anew for every transfer
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    // Redirects are followed in fetch(), which checks every target first.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Credentials are stripped before a URL gets here; should one slip
    // through, the transfer fails rather than sends them.
    curl_easy_setopt(easy, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlDownloader::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CCurlDownloader::progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, m_limits.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, m_limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, m_limits.lowSpeedSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, m_limits.maxTransferSeconds);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_limits.maxFileBytes));
    if (!m_limits.trustedCaFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_limits.trustedCaFile.c_str());
    if (const char* proxy = std::getenv("http_proxy"); proxy && *proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy);
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (const char* noProxy = std::getenv("no_proxy"))
            curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy);
    }
}

CCurlDownloader::Answer CCurlDownloader::fetch(CURL* easy, const std::string& firstUrl)
{
    std::string url = firstUrl;
    for (long redirects = 0;; ++redirects) {
        m_dropped = 0;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        Answer answer;
        answer.result = curl_easy_perform(easy);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.code);
        if (answer.result != CURLE_OK || !isRedirect(answer.code))
            return answer;
        char* target = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target)
            return answer; // a redirect to nowhere fails as the 3xx it is
        const std::string next = target;
        if (redirects >= m_limits.maxRedirects) {
            answer.refusal = "more than " + std::to_string(m_limits.maxRedirects) + " redirects";
            return answer;
        }
        // A world's files come from the world's server: a redirect must not
        // carry the request to another host, down from https to http, or
        // hand credentials to anybody.
        if (!cachenames::isAllowedRedirect(url, next)) {
            answer.refusal = "not following the redirect to " + cachenames::withoutCredentials(next);
            return answer;
        }
        url = next;
    }
}

bool CCurlDownloader::transfer(CURL* easy, Download& download)
{
    setStatusUrl(download.url);
    setStatusProgress(false, 0, 0);

    TemporaryCacheFile file(download.localPath);
    m_easy = easy;
    m_file = &file;
    m_written = 0;
    configure(easy);
    const Answer answer = fetch(easy, download.url);
    m_easy = nullptr;
    m_file = nullptr;

    // Only a complete 2xx answer counts; redirects that were not followed and
    // error pages are failures, and nothing of them reaches the cache.
    bool ok = answer.result == CURLE_OK && answer.code >= 200 && answer.code < 300;
    uint64_t replacedBytes = 0;
    if (ok && !file.commit(replacedBytes)) {
        LOG_ERROR("Download of %s failed: cannot write %s: %s\n", download.url.c_str(), download.localPath.c_str(),
                  std::strerror(errno));
        ok = false;
    }
    if (!ok)
        file.discard();
    if (!answer.refusal.empty())
        LOG_WARNING("Download of %s failed: %s\n", download.url.c_str(), answer.refusal.c_str());
    else if (answer.code >= 300)
        LOG_WARNING("Download of %s failed: the server answered %ld\n", download.url.c_str(), answer.code);
    else if (answer.result != CURLE_OK && answer.result != CURLE_ABORTED_BY_CALLBACK)
        LOG_WARNING("Download of %s failed: %s\n", download.url.c_str(), curl_easy_strerror(answer.result));

    // The cache is brought under its quota before the handlers hear of the
    // file, which stays held until their outcomes hold it.
    DownloadCacheQuota::Pin stored;
    if (ok && m_onStored)
        stored = m_onStored(download.localPath, static_cast<uint64_t>(m_written), replacedBytes);
    report(download, ok);
    setStatusUrl(std::string());
    setStatusProgress(false, 0, 0);
    return answer.result == CURLE_ABORTED_BY_CALLBACK;
}

void CCurlDownloader::report(Download& download, bool ok)
{
    pthread_mutex_lock(&m_queue.mutex);
    auto handlers = m_queue.queue.finish(download);
    pthread_mutex_unlock(&m_queue.mutex);
    for (auto& handler : handlers) {
        if (!handler)
            continue;
        if (ok)
            handler->handleDownloadCompleted(download.localPath);
        else
            handler->handleDownloadFailed();
    }
}

size_t CCurlDownloader::writeCallback(char* data, size_t size, size_t count, void* self)
{
    auto* worker = static_cast<CCurlDownloader*>(self);
    const size_t bytes = size * count;
    constexpr size_t kRefuse = 0; // any other count than `bytes` fails the transfer
    if (!worker->m_file)
        return kRefuse;
    if (!worker->m_file->isOpen()) {
        long code = 0;
        curl_easy_getinfo(worker->m_easy, CURLINFO_RESPONSE_CODE, &code);
        if (isRedirect(code)) {
            // Read so that the connection can be reused; kept nowhere.
            worker->m_dropped += static_cast<long long>(bytes);
            return worker->m_dropped <= worker->m_limits.maxRedirectBodyBytes ? bytes : kRefuse;
        }
        if (code >= 300)
            return kRefuse;
        if (!worker->m_file->open()) {
            LOG_ERROR("Cannot create a download file beside %s: %s\n", worker->m_file->finalPath().c_str(),
                      std::strerror(errno));
            return kRefuse;
        }
    }
    worker->m_written += static_cast<long long>(bytes);
    if (worker->m_written > worker->m_limits.maxFileBytes)
        return kRefuse; // servers that send no length are capped here
    return worker->m_file->write(data, bytes) ? bytes : kRefuse;
}

int CCurlDownloader::progressCallback(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* worker = static_cast<CCurlDownloader*>(self);
    if (worker->threadShouldStop())
        return 1; // aborts with CURLE_ABORTED_BY_CALLBACK
    worker->setStatusProgress(true, static_cast<unsigned long>(std::max<curl_off_t>(now, 0)),
                              static_cast<unsigned long>(std::max<curl_off_t>(total, 0)));
    return 0;
}

} // namespace

CurlDownloadManager::CurlDownloadManager(int workers, const CurlTransferLimits& limits, StoredFileCallback onStored)
{
    m_globalInit = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    // Fewer than one worker would leave every download waiting forever.
    const int count = std::clamp(workers, 1, kMaxWorkers);
    for (int i = 0; i < count; ++i)
        addWorker(std::make_unique<CCurlDownloader>(m_queue, limits, onStored));
    startWorkers();
}

CurlDownloadManager::~CurlDownloadManager()
{
    CurlDownloadManager::stop();
}

void CurlDownloadManager::stop()
{
    ThreadedDownloadManagerBase::stop();
    if (m_globalInit) {
        curl_global_cleanup();
        m_globalInit = false;
    }
}

} // namespace zk
