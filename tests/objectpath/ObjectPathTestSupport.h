/*
 * Helpers for tests of asynchronous downloads: scratch files with chosen contents and ages, plus
 * thread-safe ways to wait for results. A Recorder hands out handlers and callbacks that hold
 * shared ownership of it, so it outlives whatever still has to report. Each report changes state
 * under the recorder's mutex and wakes the waiters, which lets a test block on a count and then
 * inspect a snapshot. Waits are bounded and return false on timeout, so their result has to be
 * checked.
 */
#pragma once

#include "objectpath/DownloadResultHandler.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace objectpath_test {

// A fresh folder under the test scratch folder.
inline std::string makeTempFolder(const std::string& tag)
{
    // An unset and an empty variable both fall back to /tmp.
    const char* base = std::getenv("QUELORA_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0755);
    // mkdtemp needs the six trailing X characters and overwrites them in place, so after success
    // this string is the real folder name. On failure the caller gets an empty string.
    std::string pattern = root + "/" + tag + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

inline bool fileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

inline std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file; fileExists
    // tells them apart.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::string& path, const std::string& content)
{
    // The temporary stream replaces old content and is closed at the end of this statement, so the
    // data can be read back once the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

// Sets a file's access time to `usedSecondsAgo` and its modification time to
// `writtenSecondsAgo` ago; false when it cannot.
inline bool setFileTimes(const std::string& path, int usedSecondsAgo, int writtenSecondsAgo)
{
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    // Both times start from one clock reading, so their distance is exact: used 10 and written 60
    // seconds ago puts the access 50 seconds after the modification.
    times[1] = times[0];
    times[0].tv_sec -= usedSecondsAgo;
    times[1].tv_sec -= writtenSecondsAgo;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Loopback tests must not wander off through a proxy of the machine.
inline void clearProxyEnvironment()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
}

// Every outcome that reached one of its handlers, in arrival order.
struct Outcome {
    std::string tag;
    bool ok = false;
    std::string path;
};

// Must be owned by a shared_ptr before handler() or callback() is called, because both use
// shared_from_this().
class Recorder : public std::enable_shared_from_this<Recorder> {
public:
    void record(Outcome outcome)
    {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back(std::move(outcome));
        m_changed.notify_all();
    }

    void destroyed()
    {
        std::lock_guard lock(m_mutex);
        ++m_destroyed;
        m_changed.notify_all();
    }

    // Waits (generously) until at least n outcomes arrived.
    bool waitFor(size_t n, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        // The count covers everything since construction, not new arrivals: after two outcomes,
        // waiting for one more means n = 3. Outcomes that arrived before the call count too, so no
        // wakeup is missed.
        return m_changed.wait_for(lock, limit, [&] { return m_outcomes.size() >= n; });
    }

    bool waitDestroyed(int n, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_destroyed >= n; });
    }

    std::vector<Outcome> outcomes()
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the test can walk it while other threads keep
        // recording.
        return m_outcomes;
    }

    int destroyedCount()
    {
        std::lock_guard lock(m_mutex);
        return m_destroyed;
    }

    // A handler that records into this recorder; `onCompleted` runs inside
    // handleDownloadCompleted before recording (to block or throw).
    std::unique_ptr<zk::DownloadResultHandler> handler(const std::string& tag, bool inMemory = false,
                                                       std::function<void()> onCompleted = {});

    // The callback form used by the non-model operations.
    std::function<void(bool, const std::string&)> callback(const std::string& tag)
    {
        auto self = shared_from_this();
        return [self, tag](bool ok, const std::string& path) { self->record({tag, ok, path}); };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
    int m_destroyed = 0;
};

class RecordingHandler : public zk::DownloadResultHandler {
public:
    RecordingHandler(std::shared_ptr<Recorder> recorder, std::string tag, bool inMemory,
                     std::function<void()> onCompleted)
        : m_recorder(std::move(recorder)), m_tag(std::move(tag)), m_inMemory(inMemory),
          m_onCompleted(std::move(onCompleted))
    {
    }
    // Runs while m_recorder is still a live member, so the count goes up even if this handler
    // holds the last reference.
    ~RecordingHandler() override { m_recorder->destroyed(); }

    bool checkInMemoryCache(const std::string&) override { return m_inMemory; }
    void handleDownloadCompleted(const std::string& localPath) override
    {
        // Runs without the recorder's lock, so a blocking hook does not stall other handlers. If
        // it throws, no outcome is recorded.
        if (m_onCompleted)
            m_onCompleted();
        m_recorder->record({m_tag, true, localPath});
    }
    void handleDownloadFailed() override { m_recorder->record({m_tag, false, std::string()}); }

private:
    std::shared_ptr<Recorder> m_recorder;
    std::string m_tag;
    bool m_inMemory;
    std::function<void()> m_onCompleted;
};

// Defined here because make_unique needs the complete RecordingHandler.
inline std::unique_ptr<zk::DownloadResultHandler> Recorder::handler(const std::string& tag, bool inMemory,
                                                                    std::function<void()> onCompleted)
{
    return std::make_unique<RecordingHandler>(shared_from_this(), tag, inMemory, std::move(onCompleted));
}

// A gate a test opens once; waiters give up after the limit.
class Latch {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        // Never reset, so a wait that starts after open() returns true at once.
        m_open = true;
        m_changed.notify_all();
    }
    bool wait(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Polls `condition` every 10 ms up to the limit.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline catches a change during the final sleep, and means a zero
    // limit still tests the condition once.
    return condition();
}

} // namespace objectpath_test
