#include "objectpath/DownloadManager.h"
#include "foundation/Log.h"
#include "objectpath/CacheNames.h"
#include "objectpath/CurlDownloadManager.h"
#include "objectpath/DownloadCacheQuota.h"
#include "tests/objectpath/SharedServerTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace objectpath_test;

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A loopback port nobody listens on (bound, read and released).
int unusedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

using quelora::test::HttpTestServer;

// A throw-away CA and a certificate for "localhost", made once per run.
const std::string& testPki()
{
    static const std::string folder = [] {
        std::string made = makeTempFolder("pki");
        const std::string command = "bash '" QUELORA_SOURCE_DIR "/tests/support/pki/make_test_pki.sh' '" + made + "'";
        return std::system(command.c_str()) == 0 ? made : std::string();
    }();
    return folder;
}

class DownloadManagerTest : public SharedServerTest {
protected:
    void SetUp() override
    {
        SharedServerTest::SetUp();
        if (HasFatalFailure())
            return;
        folder = makeTempFolder("downloads");
        ASSERT_FALSE(folder.empty());
        recorder = std::make_shared<Recorder>();
    }

    zk::Download::Request request(const std::string& path, const std::string& file, const std::string& tag)
    {
        zk::Download::Request r;
        r.url = server->url(path);
        r.localPath = folder + "/" + file;
        r.handler = recorder->handler(tag);
        return r;
    }

    // What the object path sends for a file it has a copy of: a refresh.
    zk::Download::Request refresh(const std::string& path, const std::string& file, const std::string& tag)
    {
        zk::Download::Request r = request(path, file, tag);
        r.force = true;
        return r;
    }

    std::string folder;
    std::shared_ptr<Recorder> recorder;
};

// Every way a transfer can end, one row each: what the handler hears and
// what the cache holds afterwards.
TEST_F(DownloadManagerTest, EveryOutcomeReachesTheHandler)
{
    struct Case {
        std::string path;
        bool ok;
        std::string content; // expected file content when ok
    };
    const Case cases[] = {
        {"/ok/a.zip", true, "body of /ok/a.zip"},
        {"/404/a.zip", false, ""},
        {"/500/a.zip", false, ""},
        {"/empty/a.zip", true, ""},
        {"/redirect/r.zip", true, "body of /ok/r.zip"},
        {"/redirect-loop/x", false, ""},
        {"/redirect-file/x", false, ""},
        {"/drop/a.zip", false, ""},
        {"/unknown-mode/a", false, ""},
    };
    zk::CurlDownloadManager manager(3);
    int n = 0;
    for (const auto& c : cases)
        manager.addDownloadRequest(request(c.path, "file" + std::to_string(n++), c.path));
    ASSERT_TRUE(recorder->waitFor(std::size(cases)));
    const auto outcomes = recorder->outcomes();
    n = 0;
    for (const auto& c : cases) {
        const std::string file = folder + "/file" + std::to_string(n++);
        auto it = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.tag == c.path; });
        ASSERT_NE(it, outcomes.end()) << c.path;
        EXPECT_EQ(it->ok, c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(it->path, file);
            ASSERT_TRUE(fileExists(file)) << c.path; // an empty body still gives a file
            EXPECT_EQ(readFile(file), c.content) << c.path;
        } else {
            EXPECT_FALSE(fileExists(file)) << c.path;
        }
    }
    manager.stop();
    // No temporary file is left behind by any outcome.
    for (const auto& name : listFolder(folder))
        EXPECT_EQ(name.find(zk::cachenames::kPartialMarker), std::string::npos) << name;
}

TEST_F(DownloadManagerTest, FailedTransferKeepsTheOlderCompleteCopy)
{
    const std::string file = folder + "/kept.zip";
    writeFile(file, "complete older copy");
    zk::CurlDownloadManager manager(1);
    manager.addDownloadRequest(refresh("/drop/kept.zip", "kept.zip", "drop"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_FALSE(recorder->outcomes()[0].ok);
    EXPECT_EQ(readFile(file), "complete older copy");
}

TEST_F(DownloadManagerTest, ConnectionRefusedAndForbiddenSchemesFail)
{
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/ok/x";
    zk::CurlDownloadManager manager(2);
    zk::Download::Request refused;
    refused.url = refusedUrl;
    refused.localPath = folder + "/refused";
    refused.handler = recorder->handler("refused");
    manager.addDownloadRequest(std::move(refused));
    zk::Download::Request file;
    file.url = "file:///etc/hostname";
    file.localPath = folder + "/hostname";
    file.handler = recorder->handler("file");
    manager.addDownloadRequest(std::move(file));
    ASSERT_TRUE(recorder->waitFor(2));
    for (const auto& o : recorder->outcomes())
        EXPECT_FALSE(o.ok) << o.tag;
    EXPECT_FALSE(fileExists(folder + "/hostname"));
}

TEST_F(DownloadManagerTest, RequestsForOneUrlShareOneTransfer)
{
    zk::CurlDownloadManager manager(2);
    // The first transfer holds one worker at the gate; a second request for
    // its URL joins it although the other worker is idle.
    manager.addDownloadRequest(request("/gate/one.zip", "first.zip", "1"));
    ASSERT_TRUE(eventually([&] { return server->requestCount("/gate/one.zip") == 1; }));
    manager.addDownloadRequest(request("/gate/one.zip", "second.zip", "2"));
    // The other worker is held at the gate too, so the next two requests for
    // one URL both wait: the second joins the waiting download. (With a
    // worker free, the first could be fetched and done before the second
    // came, which then rightly gets a transfer of its own.)
    manager.addDownloadRequest(request("/gate/two.zip", "two.zip", "3"));
    ASSERT_TRUE(eventually([&] { return server->requestCount("/gate/two.zip") == 1; }));
    manager.addDownloadRequest(request("/ok/three.zip", "three-a.zip", "4"));
    manager.addDownloadRequest(request("/ok/three.zip", "three-b.zip", "5"));
    EXPECT_EQ(manager.pendingDownloads(), 1u);
    server->releaseGate();
    ASSERT_TRUE(recorder->waitFor(5));
    manager.stop();

    for (const char* path : {"/gate/one.zip", "/gate/two.zip", "/ok/three.zip"})
        EXPECT_EQ(server->requestCount(path), 1) << path;
    // Every handler of a shared transfer hears of the first request's file,
    // in the order the requests came.
    const std::map<std::string, std::string> fileOf = {
        {"1", "first.zip"}, {"2", "first.zip"}, {"3", "two.zip"}, {"4", "three-a.zip"}, {"5", "three-a.zip"}};
    std::vector<std::string> oneOrder;
    std::vector<std::string> threeOrder;
    for (const auto& o : recorder->outcomes()) {
        EXPECT_TRUE(o.ok) << o.tag;
        EXPECT_EQ(o.path, folder + "/" + fileOf.at(o.tag)) << o.tag;
        if (o.tag == "1" || o.tag == "2")
            oneOrder.push_back(o.tag);
        if (o.tag == "4" || o.tag == "5")
            threeOrder.push_back(o.tag);
    }
    EXPECT_EQ(oneOrder, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(threeOrder, (std::vector<std::string>{"4", "5"}));
    EXPECT_FALSE(fileExists(folder + "/second.zip"));
    EXPECT_FALSE(fileExists(folder + "/three-b.zip"));
}

// The object path looks for a cached copy before it asks for a transfer; a
// transfer of the same URL can end in between. The copy it stored then
// answers, unless the request wants a newer one.
TEST_F(DownloadManagerTest, ACopyStoredSinceTheCallerLookedAnswers)
{
    struct Case {
        const char* tag;
        bool force;
        int maxAge;
        time_t age; // of the stored copy, in seconds
        bool fetched;
    };
    const Case cases[] = {
        {"any-age", false, -1, 0, false},
        {"young-enough", false, 3600, 10, false},
        {"too-old", false, 60, 3600, true},
        {"forced", true, -1, 0, true},
    };
    zk::CurlDownloadManager manager(1);
    for (const auto& c : cases) {
        const std::string name = std::string(c.tag) + ".zip";
        const std::string file = folder + "/" + name;
        writeFile(file, "stored");
        const time_t when = std::time(nullptr) - c.age;
        const timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(file.c_str(), times), 0);
        zk::Download::Request r = request("/ok/" + name, name, c.tag);
        r.force = c.force;
        r.maxAge = c.maxAge;
        manager.addDownloadRequest(std::move(r));
    }
    ASSERT_TRUE(recorder->waitFor(std::size(cases)));
    for (const auto& c : cases) {
        const std::string name = std::string(c.tag) + ".zip";
        EXPECT_EQ(server->requestCount("/ok/" + name), c.fetched ? 1 : 0) << c.tag;
        EXPECT_EQ(readFile(folder + "/" + name), c.fetched ? "body of /ok/" + name : "stored") << c.tag;
    }
    for (const auto& o : recorder->outcomes())
        EXPECT_TRUE(o.ok) << o.tag;
}

// A stored copy that answers counts as used: when the cache quota must let
// files go, it keeps that copy over one used more recently before it.
TEST_F(DownloadManagerTest, ACopyThatAnswersCountsAsUsed)
{
    constexpr uint64_t kFileBytes = 300;
    constexpr uint64_t kRoomForOne = 500; // two files are over the limit
    const std::string cache = folder + "/";
    ASSERT_EQ(::mkdir((cache + "web").c_str(), 0700), 0);
    // (name, seconds since it was last used)
    const std::pair<std::string, int> files[] = {{"web/answer.zip", 100}, {"web/other.zip", 50}};
    for (const auto& [name, usedSecondsAgo] : files) {
        writeFile(cache + name, std::string(kFileBytes, 'x'));
        ASSERT_TRUE(setFileTimes(cache + name, usedSecondsAgo, 0)) << name;
    }
    zk::CurlDownloadManager manager(1);
    manager.addDownloadRequest(request("/ok/answer.zip", "web/answer.zip", "answer"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_TRUE(recorder->outcomes()[0].ok);
    EXPECT_EQ(server->requestCount("/ok/answer.zip"), 0);

    std::make_shared<zk::DownloadCacheQuota>(cache, kRoomForOne)->evict();
    EXPECT_TRUE(fileExists(cache + "web/answer.zip"));
    EXPECT_FALSE(fileExists(cache + "web/other.zip"));
}

TEST_F(DownloadManagerTest, WaitingDownloadsAreServedInUrlOrder)
{
    zk::CurlDownloadManager manager(1);
    manager.addDownloadRequest(request("/gate/block", "block", "block"));
    ASSERT_TRUE(eventually([&] { return server->requestCount("/gate/block") == 1; }));
    for (const char* name : {"c", "a", "b"})
        manager.addDownloadRequest(request(std::string("/ok/") + name, name, name));
    EXPECT_EQ(manager.pendingDownloads(), 3u);
    server->releaseGate();
    ASSERT_TRUE(recorder->waitFor(4));
    std::vector<std::string> order;
    for (const auto& o : recorder->outcomes())
        order.push_back(o.tag);
    EXPECT_EQ(order, (std::vector<std::string>{"block", "a", "b", "c"}));
    EXPECT_EQ(manager.pendingDownloads(), 0u);
}

TEST_F(DownloadManagerTest, PartialDataNeverStandsUnderTheCacheName)
{
    zk::CurlDownloadManager manager(1);
    manager.addDownloadRequest(request("/slow/s.zip", "s.zip", "slow"));
    ASSERT_TRUE(eventually([&] {
        auto status = manager.getDownloading();
        return status.size() == 1 && status[0].active && status[0].downloaded > 0;
    }));
    EXPECT_FALSE(fileExists(folder + "/s.zip"));
    const auto status = manager.getDownloading();
    EXPECT_EQ(status[0].url, server->url("/slow/s.zip"));
    EXPECT_EQ(status[0].total, 100000u);
}

TEST_F(DownloadManagerTest, StopAbortsTransfersAndFailsWaitingDownloads)
{
    zk::CurlDownloadManager manager(1);
    manager.addDownloadRequest(request("/slow/s.zip", "s.zip", "slow"));
    ASSERT_TRUE(eventually([&] { return server->requestCount("/slow/s.zip") == 1; }));
    manager.addDownloadRequest(request("/ok/w2", "w2", "w2"));
    manager.addDownloadRequest(request("/ok/w1", "w1", "w1"));
    const auto started = std::chrono::steady_clock::now();
    manager.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_TRUE(recorder->waitFor(3));
    std::vector<std::string> order;
    for (const auto& o : recorder->outcomes()) {
        EXPECT_FALSE(o.ok) << o.tag;
        order.push_back(o.tag);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"slow", "w1", "w2"}));
    EXPECT_TRUE(listFolder(folder).empty()); // no partial or temporary file
    // A request after the stop still gets its one outcome.
    manager.addDownloadRequest(request("/ok/late", "late", "late"));
    ASSERT_TRUE(recorder->waitFor(4));
    EXPECT_FALSE(recorder->outcomes()[3].ok);
}

// A server too slow for the stall limit fails the download (the limit is
// shortened here; the program's own is 1 byte per second for 30 seconds).
TEST_F(DownloadManagerTest, TooSlowAnswersFail)
{
    zk::CurlTransferLimits limits;
    limits.lowSpeedBytesPerSecond = 1000; // /slow sends about 20 bytes per second
    limits.lowSpeedSeconds = 1;
    zk::CurlDownloadManager manager(1, limits);
    manager.addDownloadRequest(request("/slow/stalled.zip", "stalled.zip", "stalled"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_FALSE(recorder->outcomes()[0].ok);
    manager.stop();
    EXPECT_TRUE(listFolder(folder).empty());
}

// Stopping while the server has not sent a single byte (the gate holds the
// answer) still returns promptly and fails the download.
TEST_F(DownloadManagerTest, StopWhileTheServerIsSilent)
{
    zk::CurlDownloadManager manager(2);
    manager.addDownloadRequest(request("/gate/silent.zip", "silent.zip", "silent"));
    ASSERT_TRUE(eventually([&] { return server->requestCount("/gate/silent.zip") == 1; }));
    const auto started = std::chrono::steady_clock::now();
    manager.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_FALSE(recorder->outcomes()[0].ok);
    EXPECT_TRUE(listFolder(folder).empty());
    server->releaseGate();
}

TEST_F(DownloadManagerTest, IdleWorkersReportNothing)
{
    zk::CurlDownloadManager manager(3);
    const auto status = manager.getDownloading();
    ASSERT_EQ(status.size(), 3u);
    for (const auto& s : status) {
        EXPECT_EQ(s.url, "");
        EXPECT_FALSE(s.active);
        EXPECT_EQ(s.downloaded, 0u);
        EXPECT_EQ(s.total, 0u);
    }
}

TEST_F(DownloadManagerTest, EachWorkerReportsItsStopOnce)
{
    const zk::log::ScopedThreshold debugLines(zk::log::Level::Debug);
    testing::internal::CaptureStderr();
    {
        zk::CurlDownloadManager manager(3);
    }
    const std::string out = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& needle) {
        int n = 0;
        for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Stopping downloader "), 3) << out;
    EXPECT_EQ(count(" has been stopped."), 3) << out;
}

TEST_F(DownloadManagerTest, NoWorkersIsClampedToOne)
{
    zk::CurlDownloadManager manager(0);
    EXPECT_EQ(manager.getDownloading().size(), 1u);
    manager.addDownloadRequest(request("/ok/z", "z", "z"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_TRUE(recorder->outcomes()[0].ok);
}

TEST_F(DownloadManagerTest, NullManagerFailsAtOnce)
{
    zk::NullDownloadManager manager;
    manager.addDownloadRequest(request("/ok/n", "n", "n"));
    ASSERT_EQ(recorder->outcomes().size(), 1u); // on this thread, before returning
    EXPECT_FALSE(recorder->outcomes()[0].ok);
    EXPECT_EQ(manager.pendingDownloads(), 0u);
    EXPECT_TRUE(manager.getDownloading().empty());
    EXPECT_EQ(server->totalRequests(), 0);
}

TEST_F(DownloadManagerTest, OversizedBodiesAreCutOff)
{
    zk::CurlTransferLimits limits;
    limits.maxFileBytes = 1000;
    zk::CurlDownloadManager manager(1, limits);
    manager.addDownloadRequest(request("/big/b", "b", "big"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_FALSE(recorder->outcomes()[0].ok);
    EXPECT_FALSE(fileExists(folder + "/b"));
}

TEST_F(DownloadManagerTest, GoesThroughTheProxyFromTheEnvironment)
{
    // The test server also answers proxy requests (absolute URI in the
    // request line), so a host that cannot resolve still gets its answer.
    setenv("http_proxy", server->url("").c_str(), 1);
    unsetenv("no_proxy");
    {
        zk::CurlDownloadManager manager(1);
        zk::Download::Request r;
        r.url = "http://quelora-proxy-test.invalid/ok/proxied";
        r.localPath = folder + "/proxied";
        r.handler = recorder->handler("proxied");
        manager.addDownloadRequest(std::move(r));
        EXPECT_TRUE(recorder->waitFor(1));
    }
    unsetenv("http_proxy");
    ASSERT_EQ(recorder->outcomes().size(), 1u);
    EXPECT_TRUE(recorder->outcomes()[0].ok);
    EXPECT_EQ(readFile(folder + "/proxied"), "body of /ok/proxied");
    EXPECT_NE(server->requestLog().find("GET http://quelora-proxy-test.invalid/ok/proxied"), std::string::npos);
}

TEST_F(DownloadManagerTest, SendsTheUserAgent)
{
    zk::CurlDownloadManager manager(1);
    manager.addDownloadRequest(request("/ok/ua", "ua", "ua"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_NE(server->requestLog().find("User-Agent: Quelora/0.4.11"), std::string::npos);
}

// Where a redirect may lead. The server answers on http (127.0.0.1) and on
// https (localhost); "localhost" is another host name for the same server,
// so a followed redirect would succeed.
TEST_F(DownloadManagerTest, RedirectsStayOnTheRequestedOrigin)
{
    ASSERT_FALSE(testPki().empty());
    HttpTestServer::Options options;
    options.tlsFolder = testPki();
    HttpTestServer both(options);
    ASSERT_TRUE(both.running());
    const std::string port = std::to_string(both.port());
    struct Case {
        std::string tag;
        std::string url;
        bool ok;
        std::string target; // requested exactly when followed
    };
    const Case cases[] = {
        {"same origin, relative", both.url(HttpTestServer::redirectPath("a", "/ok/a")), true, "/ok/a"},
        {"same origin, absolute", both.url(HttpTestServer::redirectPath("b", both.url("/ok/b"))), true, "/ok/b"},
        {"https, same origin", both.tlsUrl(HttpTestServer::redirectPath("c", "/ok/c")), true, "/ok/c"},
        {"other host", both.url(HttpTestServer::redirectPath("d", "http://localhost:" + port + "/ok/d")), false,
         "/ok/d"},
        {"https to http", both.tlsUrl(HttpTestServer::redirectPath("e", "http://localhost:" + port + "/ok/e")), false,
         "/ok/e"},
        {"credentials", both.url(HttpTestServer::redirectPath("f", "http://user:s3cret@127.0.0.1:" + port + "/ok/f")),
         false, "/ok/f"},
        {"to a file", both.url(HttpTestServer::redirectPath("g", "file:///etc/hostname")), false, ""},
    };
    zk::CurlTransferLimits limits;
    limits.trustedCaFile = testPki() + "/ca.pem";
    zk::CurlDownloadManager manager(2, limits);
    int n = 0;
    for (const auto& c : cases) {
        zk::Download::Request r;
        r.url = c.url;
        r.localPath = folder + "/file" + std::to_string(n++);
        r.handler = recorder->handler(c.tag);
        manager.addDownloadRequest(std::move(r));
    }
    ASSERT_TRUE(recorder->waitFor(std::size(cases)));
    const auto outcomes = recorder->outcomes();
    for (const auto& c : cases) {
        auto it = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.tag == c.tag; });
        ASSERT_NE(it, outcomes.end()) << c.tag;
        EXPECT_EQ(it->ok, c.ok) << c.tag;
        if (!c.target.empty()) {
            EXPECT_EQ(both.requestCount(c.target), c.ok ? 1 : 0) << c.tag;
        }
        if (c.ok) {
            EXPECT_EQ(readFile(it->path), "body of " + c.target) << c.tag;
        }
    }
    EXPECT_EQ(both.requestLog().find("Authorization"), std::string::npos);
}

// Servers that would hold a worker forever or fill the disk: each fails
// within the limits and leaves nothing behind.
TEST_F(DownloadManagerTest, HostileServersCannotHoldAWorkerOrFillTheDisk)
{
    const std::string paths[] = {
        "/endless/a", // no length, never ends
        "/endless-chunked/b",
        "/huge-length/c",  // announces 10 TB
        "/big/d",          // honest, but over the cap
        "/drip/e",         // fast enough for the stall rule, never done
        "/drip-headers/f", // never finishes its headers
        "/gate/g",         // silent
    };
    zk::CurlTransferLimits limits;
    limits.maxFileBytes = 256 * 1024;
    limits.maxTransferSeconds = 3;
    zk::CurlDownloadManager manager(static_cast<int>(std::size(paths)), limits);
    const auto started = std::chrono::steady_clock::now();
    for (const auto& path : paths)
        manager.addDownloadRequest(request(path, path.substr(1, path.find('/', 1) - 1), path));
    ASSERT_TRUE(recorder->waitFor(std::size(paths), std::chrono::seconds(40)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    for (const auto& o : recorder->outcomes())
        EXPECT_FALSE(o.ok) << o.tag;
    manager.stop();
    EXPECT_TRUE(listFolder(folder).empty());
    server->releaseGate();
}

// Each stored file is reported with its size before its handlers hear of it
// (the cache is within its quota when they run).
TEST_F(DownloadManagerTest, StoredFilesAreReportedWithTheirSizes)
{
    std::mutex mutex;
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> stored;
    std::vector<std::string> handledBeforeReport;
    writeFile(folder + "/old.zip", "old");
    {
        zk::CurlDownloadManager manager(1, {}, [&](const std::string& path, uint64_t bytes, uint64_t replaced) {
            std::lock_guard lock(mutex);
            stored.emplace_back(path, bytes, replaced);
            for (const auto& o : recorder->outcomes())
                if (o.path == path)
                    handledBeforeReport.push_back(path);
            return zk::DownloadCacheQuota::Pin();
        });
        manager.addDownloadRequest(refresh("/ok/old.zip", "old.zip", "replaces"));
        manager.addDownloadRequest(request("/ok/new.zip", "new.zip", "new"));
        manager.addDownloadRequest(request("/404/gone.zip", "gone.zip", "failed"));
        ASSERT_TRUE(recorder->waitFor(3));
    }
    std::sort(stored.begin(), stored.end());
    const std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected = {
        {folder + "/new.zip", std::string("body of /ok/new.zip").size(), 0},
        {folder + "/old.zip", std::string("body of /ok/old.zip").size(), 3},
    };
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(handledBeforeReport.empty());
}

} // namespace
