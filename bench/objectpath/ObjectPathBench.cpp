// Fetching many small files through the object path, against curl's own
// parallel mode on the same loopback server in the same run; and the rate at
// which a warm cache answers.
#include "objectpath/ObjectPath.h"

#include "foundation/ConfigFile.h"
#include "tests/objectpath/ObjectPathTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

using quelora::test::HttpTestServer;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
// Used for the object path's downloaders and for curl's --parallel-max, so both sides get the same
// parallelism.
constexpr int kWorkers = 6;
constexpr int kFileBytes = 2048; // small files: a few KiB like typical textures

// Started on the first call and then shared by both benchmarks until the process exits.
HttpTestServer& server()
{
    static HttpTestServer instance([] {
        HttpTestServer::Options options;
        options.padBytes = kFileBytes;
        options.lifetimeSeconds = 3600;
        return options;
    }());
    return instance;
}

// Pads to four digits: 7 becomes f0007.jpg.
std::string fileName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.jpg", i);
    return name;
}

// Has to run before an ObjectPath is made, which is why both benchmarks call it first. Later calls
// do nothing.
void prepareEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    objectpath_test::clearProxyEnvironment();
    static const std::string config = objectpath_test::makeTempFolder("bench-config");
    // Comes before standardConfig() is used below, so that a configuration looked up through this
    // variable is the temporary one and not the user's.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ConfigFile::standardConfig()->setInteger("downloaders", kWorkers);
    ConfigFile::standardConfig()->setInteger("loaders", 3);
    ConfigFile::standardConfig()->setString("downloader", "curl");
}

// Counts outcomes until all requests are answered.
class Countdown {
public:
    void arrive(bool ok)
    {
        std::lock_guard lock(m_mutex);
        ++m_done;
        if (!ok)
            ++m_failed;
        // Notifying under the lock matters because the Countdown lives on fetchAll's stack: the
        // waiter cannot return and destroy it until this call has let go of the mutex.
        m_changed.notify_all();
    }
    void wait(int n)
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers outcomes that arrived before the wait began as well as spurious
        // wake-ups. There is no timeout, so a request that is never answered blocks here for good.
        m_changed.wait(lock, [&] { return m_done >= n; });
    }
    int failed()
    {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_done = 0;
    int m_failed = 0;
};

// Requests every file through the object path and waits for all outcomes;
// seconds taken.
double fetchAll(ObjectPath& path, const std::string& prefix, int* failed)
{
    // The callbacks hold a reference to this local, so the function must not return before all
    // kFiles outcomes are in.
    Countdown countdown;
    // Starts before the first request, so the cost of queueing is part of the result.
    const auto start = Clock::now();
    for (int i = 0; i < kFiles; ++i)
        path.downloadTexture(
            prefix + fileName(i), [&](bool ok, const std::string&) { countdown.arrive(ok); }, true, false, -1);
    countdown.wait(kFiles);
    *failed = countdown.failed();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// curl --parallel --parallel-max 6 over the same files; seconds taken.
double fetchWithCurl(const std::string& prefix, const std::string& folder)
{
    const std::string config = folder + "/urls.cfg";
    {
        // The inner block closes the stream, which writes the list out in full before curl reads
        // it.
        std::ofstream out(config);
        for (int i = 0; i < kFiles; ++i)
            out << "url = \"" << server().url("/ok/bench/textures/" + prefix + fileName(i)) << "\"\n"
                << "output = \"" << folder << "/" << fileName(i) << "\"\n";
    }
    // --fail makes an HTTP error a failed transfer instead of a saved error page.
    const std::string command = "curl --silent --no-progress-meter --fail --parallel --parallel-max " +
                                std::to_string(kWorkers) + " -K '" + config + "' >/dev/null 2>&1";
    // Writing the list is left out of the time, but starting the shell and curl is in it.
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A negative time marks failure; the caller rejects anything not above zero.
    return status == 0 ? seconds : -1.0;
}

void BM_ColdFetchVersusCurl(benchmark::State& state)
{
    prepareEnvironment();
    if (!server().running()) {
        state.SkipWithError("HTTP test server did not start");
        return;
    }
    double ours = 0, theirs = 0;
    int round = 0;
    for (auto _ : state) {
        char prefix[32];
        // A new prefix each round (r0-, r1-, ...) together with a new cache folder keeps every
        // fetch cold. Curl gets the same prefix and so asks for the same names.
        std::snprintf(prefix, sizeof prefix, "r%d-", round++);
        const std::string cache = objectpath_test::makeTempFolder("bench-cache");
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        ObjectPath path;
        path.setObjectPath(server().url("/ok/bench/"));
        path.start();
        int failed = 0;
        const double seconds = fetchAll(path, prefix, &failed);
        // Stopped before curl starts, so the two sides do not compete for the machine. Starting
        // and stopping fall outside the measured time.
        path.stop();
        if (failed) {
            state.SkipWithError("object path downloads failed");
            return;
        }
        const double curlSeconds = fetchWithCurl(prefix, objectpath_test::makeTempFolder("bench-curl"));
        if (curlSeconds <= 0) {
            state.SkipWithError("curl failed");
            return;
        }
        // Only the object path's time becomes the iteration time; curl's shows up in the counters
        // alone.
        state.SetIterationTime(seconds);
        ours += seconds;
        theirs += curlSeconds;
    }
    // Files of all rounds over their summed time: 5 rounds taking 2 s together would give 5000 / 2
    // = 2500 files per second.
    state.counters["objectpath_files_per_s"] = kFiles * state.iterations() / ours;
    state.counters["curl_files_per_s"] = kFiles * state.iterations() / theirs;
    // Below 1 means the object path was faster than curl.
    state.counters["time_ratio_vs_curl"] = ours / theirs;
}
BENCHMARK(BM_ColdFetchVersusCurl)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WarmCacheFilesPerSecond(benchmark::State& state)
{
    prepareEnvironment();
    if (!server().running()) {
        state.SkipWithError("HTTP test server did not start");
        return;
    }
    const std::string cache = objectpath_test::makeTempFolder("bench-warm");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ObjectPath path;
    path.setObjectPath(server().url("/ok/bench/"));
    path.start();
    int failed = 0;
    fetchAll(path, "warm-", &failed); // fills the cache
    if (failed) {
        state.SkipWithError("warming the cache failed");
        return;
    }
    // Taken after the warming fetch, so its requests are not held against the timed rounds.
    const int before = server().totalRequests();
    double seconds = 0;
    for (auto _ : state) {
        const double s = fetchAll(path, "warm-", &failed);
        state.SetIterationTime(s);
        seconds += s;
    }
    path.stop();
    // A single request since then means that some answer did not come from the cache, and the
    // result is reported as an error.
    if (server().totalRequests() != before)
        state.SkipWithError("warm requests reached the server");
    state.counters["files_per_s"] = kFiles * state.iterations() / seconds;
}
BENCHMARK(BM_WarmCacheFilesPerSecond)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
