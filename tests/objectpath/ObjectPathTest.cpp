#include "objectpath/ObjectPath.h"

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "tests/objectpath/SharedServerTest.h"
#include "tests/objectpath/textures/ZipFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace objectpath_test;

ConfigFile* preferences()
{
    return ConfigFile::standardConfig();
}

// Sets a file's modification (and access) time to `ageSeconds` ago.
void age(const std::string& path, int ageSeconds)
{
    ASSERT_TRUE(setFileTimes(path, ageSeconds, ageSeconds)) << path;
}

bool isFolder(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

class ObjectPathTest : public SharedServerTest {
protected:
    static void SetUpTestSuite()
    {
        // Before the first preferences read, so that the user's own
        // preferences are never touched.
        static const std::string configHome = makeTempFolder("config");
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        SharedServerTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        SharedServerTest::SetUp();
        if (HasFatalFailure())
            return;
        cacheHome = makeTempFolder("cache");
        ASSERT_FALSE(cacheHome.empty());
        setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        preferences()->setString("downloader", "curl");
        preferences()->setInteger("downloaders", 6);
        preferences()->setInteger("loaders", 3);
        preferences()->setBool("custom_cache_location_enabled", false);
        preferences()->setString("custom_cache_location", "");
        preferences()->setInteger("cache_size_limit_mb", 1024);
        recorder = std::make_shared<Recorder>();
    }

    std::unique_ptr<ObjectPath> startedPath(const std::string& base = "/ok/world/")
    {
        auto path = std::make_unique<ObjectPath>();
        path->setObjectPath(server->url(base));
        path->start();
        return path;
    }

    std::string root() const { return cacheHome + "/Quelora/"; }
    std::string worldFolder(const std::string& base = "/ok/world/") const
    {
        return root() + ObjectPath::urlToFileName(server->url(base));
    }

    std::string cacheHome;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(ObjectPathTest, EveryKindHasItsUrlAndCacheFile)
{
    const std::string webTexture = server->url("/ok/web/pic.png");
    const std::string webSound = server->url("/ok/web/bell.ogg");
    struct Case {
        std::string tag;
        std::function<void(ObjectPath&, std::shared_ptr<Recorder>&)> request;
        std::string serverPath; // empty: nothing may be requested
        std::string localFile;
    };
    const std::string world = worldFolder();
    const Case cases[] = {
        {"model", [](ObjectPath& p, auto& r) { p.downloadModel("tree.rwx", r->handler("model")); },
         "/ok/world/models/tree.zip", world + "/models/tree.zip"},
        {"parent model",
         [](ObjectPath& p, auto& r) { p.downloadModel("../shared/tree.rwx", r->handler("parent model")); },
         "/ok/world/shared/tree.zip", world + "/models/---shared-tree.zip"},
        {"texture",
         [](ObjectPath& p, auto& r) { p.downloadTexture("wood.jpg", r->callback("texture"), true, false, -1); },
         "/ok/world/textures/wood.jpg", world + "/textures/wood.jpg"},
        {"web texture",
         [&](ObjectPath& p, auto& r) { p.downloadTexture(webTexture, r->callback("web texture"), false, false, -1); },
         "/ok/web/pic.png", root() + "web/" + ObjectPath::urlToFileName(webTexture)},
        {"animation", [](ObjectPath& p, auto& r) { p.downloadAnimation("walk", r->callback("animation")); },
         "/ok/world/animations/walk.zip", world + "/animations/walk.zip"},
        {"seq", [](ObjectPath& p, auto& r) { p.downloadSeq("dance", r->callback("seq")); }, "/ok/world/seqs/dance.zip",
         world + "/seqs/dance.zip"},
        {"group", [](ObjectPath& p, auto& r) { p.downloadGroup("house", r->callback("group")); },
         "/ok/world/groups/house.zip", world + "/groups/house.zip"},
        {"sound", [](ObjectPath& p, auto& r) { p.downloadSound("bell.wav", true, r->callback("sound")); },
         "/ok/world/sounds/bell.wav", world + "/sounds/bell.wav"},
        {"web sound", [&](ObjectPath& p, auto& r) { p.downloadSound(webSound, false, r->callback("web sound")); },
         "/ok/web/bell.ogg", root() + "web/" + ObjectPath::urlToFileName(webSound)},
        {"object path file",
         [](ObjectPath& p, auto& r) {
             p.downloadFromObjectPath("avatars/avatars.yml", "avatars.yml", r->callback("object path file"), false);
         },
         "/ok/world/avatars/avatars.yml", world + "/avatars.yml"},
        {"hostile local name",
         [](ObjectPath& p, auto& r) {
             p.downloadFromObjectPath("x.yml", "../../escape", r->callback("hostile local name"), false);
         },
         "/ok/world/x.yml", world + "/------escape"},
        {"hostile texture name",
         [](ObjectPath& p, auto& r) {
             p.downloadTexture("../../../../tmp/evil", r->callback("hostile texture name"), true, false, -1);
         },
         "", world + "/textures/------------tmp-evil"},
        // An object without a model (a world's ground without one) asks for
        // no file at all.
        {"empty model", [](ObjectPath& p, auto& r) { p.downloadModel("", r->handler("empty model")); }, "",
         world + "/models/.zip"},
    };
    auto path = startedPath();
    for (const auto& c : cases)
        c.request(*path, recorder);
    ASSERT_TRUE(recorder->waitFor(std::size(cases)));
    path->stop();

    const auto outcomes = recorder->outcomes();
    for (const auto& c : cases) {
        auto it = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.tag == c.tag; });
        ASSERT_NE(it, outcomes.end()) << c.tag;
        EXPECT_EQ(it->ok, !c.serverPath.empty()) << c.tag;
        if (it->ok) {
            EXPECT_EQ(server->requestCount(c.serverPath), 1) << c.tag;
            EXPECT_EQ(readFile(c.localFile), "body of " + c.serverPath) << c.tag;
            EXPECT_EQ(it->path, c.localFile) << c.tag;
        } else {
            EXPECT_FALSE(fileExists(c.localFile)) << c.tag;
        }
    }
    const auto refused = std::count_if(std::begin(cases), std::end(cases),
                                       [](const Case& c) { return c.serverPath.empty(); });
    EXPECT_EQ(server->totalRequests(), static_cast<int>(std::size(cases) - static_cast<size_t>(refused)));
    EXPECT_FALSE(fileExists(cacheHome + "/escape"));
    EXPECT_FALSE(fileExists("/tmp/evil"));
}

TEST_F(ObjectPathTest, SetObjectPathMakesTheCacheFolders)
{
    ObjectPath path;
    path.setObjectPath(server->url("/ok/folders/"));
    EXPECT_EQ(path.getObjectPath(), server->url("/ok/folders/"));
    EXPECT_TRUE(isFolder(root() + "web"));
    for (const char* kind : {"models", "textures", "animations", "seqs", "groups", "sounds"})
        EXPECT_TRUE(isFolder(worldFolder("/ok/folders/") + "/" + kind)) << kind;
    EXPECT_EQ(ObjectPath::getCachePath(), root());
}

TEST_F(ObjectPathTest, SecondRequestIsServedFromTheCache)
{
    auto path = startedPath();
    path->downloadModel("tree.rwx", recorder->handler("first"));
    ASSERT_TRUE(recorder->waitFor(1));
    path->downloadModel("tree.rwx", recorder->handler("second"));
    ASSERT_TRUE(recorder->waitFor(2));
    EXPECT_EQ(server->requestCount("/ok/world/models/tree.zip"), 1);
    for (const auto& o : recorder->outcomes())
        EXPECT_TRUE(o.ok) << o.tag;
}

TEST_F(ObjectPathTest, ConcurrentRequestsForOneFileShareOneTransfer)
{
    auto path = startedPath("/gate/world/");
    constexpr int kRequests = 12;
    for (int i = 0; i < kRequests; ++i)
        path->downloadModel("gated.rwx", recorder->handler("m" + std::to_string(i)));
    ASSERT_TRUE(eventually([&] { return server->requestCount("/gate/world/models/gated.zip") >= 1; }));
    // More requests while the transfer is running join it too.
    for (int i = 0; i < kRequests; ++i)
        path->downloadModel("gated.rwx", recorder->handler("late" + std::to_string(i)));
    ASSERT_TRUE(eventually([&] { return path->dispatchQueueSize() == 0; }));
    server->releaseGate();
    ASSERT_TRUE(recorder->waitFor(2 * kRequests));
    EXPECT_EQ(server->requestCount("/gate/world/models/gated.zip"), 1);
    for (const auto& o : recorder->outcomes()) {
        EXPECT_TRUE(o.ok) << o.tag;
        EXPECT_EQ(readFile(o.path), "body of /gate/world/models/gated.zip");
    }
}

// When a cached copy is used and when it is fetched again.
TEST_F(ObjectPathTest, FreshnessDecidesBetweenCacheAndDownload)
{
    constexpr int kNoFile = std::numeric_limits<int>::min();
    // A copy written this very second is set a little ahead of the clock: a
    // second boundary between here and the dispatcher must not age it.
    constexpr int kJustWritten = -10;
    struct Case {
        int maxAge;
        int fileAge; // seconds
        bool force;
        bool expectDownload;
    };
    const Case cases[] = {
        {-1, 100000, false, false}, {-1, kNoFile, false, true}, {0, 5, false, true}, {0, kJustWritten, false, false},
        {60, 5, false, false},      {60, 120, false, true},     {-1, 5, true, true}, {60, 5, true, true},
    };
    auto path = startedPath();
    const std::string folder = worldFolder() + "/textures/";
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "fresh" + std::to_string(n++) + ".jpg";
        if (c.fileAge != kNoFile) {
            writeFile(folder + name, "cached copy");
            age(folder + name, c.fileAge);
        }
        path->downloadTexture(name, recorder->callback(name), true, c.force, c.maxAge);
        ASSERT_TRUE(recorder->waitFor(static_cast<size_t>(n)));
        const Outcome o = recorder->outcomes().back();
        EXPECT_TRUE(o.ok) << name;
        EXPECT_EQ(server->requestCount("/ok/world/textures/" + name), c.expectDownload ? 1 : 0) << name;
        EXPECT_EQ(readFile(folder + name), c.expectDownload ? "body of /ok/world/textures/" + name : "cached copy")
            << name;
    }
}

// A refresh replaces the cached copy whole: readers see the old or the new
// version, never a mix.
TEST_F(ObjectPathTest, RefreshReplacesTheCachedCopy)
{
    auto path = startedPath("/fresh/world/");
    const std::string file = worldFolder("/fresh/world/") + "/textures/sky.jpg";
    path->downloadTexture("sky.jpg", recorder->callback("first"), true, false, 60);
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_EQ(readFile(file), "version 1 of /fresh/world/textures/sky.jpg");
    path->downloadTexture("sky.jpg", recorder->callback("fresh enough"), true, false, 60);
    ASSERT_TRUE(recorder->waitFor(2));
    EXPECT_EQ(server->requestCount("/fresh/world/textures/sky.jpg"), 1);
    age(file, 120);
    path->downloadTexture("sky.jpg", recorder->callback("stale"), true, false, 60);
    ASSERT_TRUE(recorder->waitFor(3));
    EXPECT_EQ(server->requestCount("/fresh/world/textures/sky.jpg"), 2);
    EXPECT_EQ(readFile(file), "version 2 of /fresh/world/textures/sky.jpg");
}

TEST_F(ObjectPathTest, InMemoryCheckIsAskedOnlyWithoutForceOrAgeLimit)
{
    struct Case {
        bool force;
        int maxAge;
        bool expectDownload;
    };
    const Case cases[] = {{false, -1, false}, {true, -1, true}, {false, 60, true}};
    auto path = startedPath();
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "mem" + std::to_string(n++);
        zk::Download::Request request;
        request.force = c.force;
        request.maxAge = c.maxAge;
        request.url = server->url("/ok/mem/" + name);
        request.localPath = worldFolder() + "/models/" + name;
        request.handler = recorder->handler(name, /*inMemory=*/true);
        path->queueForDispatch(std::move(request));
        ASSERT_TRUE(recorder->waitFor(static_cast<size_t>(n)));
        EXPECT_TRUE(recorder->outcomes().back().ok);
        EXPECT_EQ(server->requestCount("/ok/mem/" + name), c.expectDownload ? 1 : 0) << name;
    }
}

TEST_F(ObjectPathTest, EveryFailureReachesTheHandler)
{
    struct Case {
        std::string objectPath;
        std::string model;
    };
    const Case cases[] = {
        {"/404/world/", "missing.rwx"},
        {"/drop/world/", "cut.rwx"},
        {"/redirect-file/world/", "sneaky.rwx"},
        {"/500/world/", "broken.rwx"},
    };
    for (const auto& c : cases) {
        auto path = startedPath(c.objectPath);
        path->downloadModel(c.model, recorder->handler(c.objectPath));
        ASSERT_TRUE(recorder->waitFor(static_cast<size_t>(&c - cases + 1))) << c.objectPath;
        EXPECT_FALSE(recorder->outcomes().back().ok) << c.objectPath;
        EXPECT_EQ(recorder->outcomes().back().path, "");
        EXPECT_FALSE(fileExists(worldFolder(c.objectPath) + "/models/" + ObjectPath::getModelFilename(c.model)));
    }
}

TEST_F(ObjectPathTest, OnlyHttpAndHttpsAreFetched)
{
    const std::string hostile[] = {"file:///etc/", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"};
    ObjectPath path;
    path.start();
    for (const auto& objectPath : hostile) {
        path.setObjectPath(objectPath);
        path.downloadTexture("hostname", recorder->callback(objectPath), true, false, -1);
    }
    path.downloadTexture("file:///etc/hostname", recorder->callback("full url"), false, false, -1);
    ASSERT_TRUE(recorder->waitFor(std::size(hostile) + 1));
    for (const auto& o : recorder->outcomes())
        EXPECT_FALSE(o.ok) << o.tag;
}

// The scheme only matters once something must be fetched: a copy in memory or
// in the cache is answered as for any other URL, and nothing is fetched
// over another scheme.
TEST_F(ObjectPathTest, ForbiddenSchemesAreRefusedOnlyWhenAFetchIsNeeded)
{
    struct Case {
        std::string url;
        bool inMemory;
        bool cached;
        bool expectOk;
    };
    const Case cases[] = {
        {"file:///etc/hostname", true, false, true},
        {"ftp://127.0.0.1/cached.zip", false, true, true},
        {"file:///etc/hostname", false, false, false},
        {"gopher://127.0.0.1/x", false, false, false},
    };
    auto path = startedPath();
    int n = 0;
    for (const auto& c : cases) {
        const std::string tag = "scheme" + std::to_string(n++);
        const std::string local = worldFolder() + "/models/" + tag + ".zip";
        if (c.cached)
            writeFile(local, "cached copy");
        zk::Download::Request request;
        request.url = c.url;
        request.localPath = local;
        request.handler = recorder->handler(tag, c.inMemory);
        path->queueForDispatch(std::move(request));
        ASSERT_TRUE(recorder->waitFor(static_cast<size_t>(n))) << tag;
        const Outcome o = recorder->outcomes().back();
        EXPECT_EQ(o.ok, c.expectOk) << tag;
        EXPECT_EQ(o.path, c.expectOk ? local : "") << tag;
        EXPECT_EQ(fileExists(local), c.cached) << tag;
    }
}

// Full-URL files go to the "web" folder of the root in use, also when the
// custom location was switched off after the object path was made.
TEST_F(ObjectPathTest, WebFolderFollowsTheCacheRoot)
{
    preferences()->setBool("custom_cache_location_enabled", true);
    preferences()->setString("custom_cache_location", cacheHome + "/custom");
    auto path = std::make_unique<ObjectPath>();
    preferences()->setBool("custom_cache_location_enabled", false);
    path->setObjectPath(server->url("/ok/world/"));
    path->start();
    const std::string url = server->url("/ok/web/switched.png");
    path->downloadTexture(url, recorder->callback("web"), false, false, -1);
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_TRUE(recorder->outcomes()[0].ok);
    EXPECT_EQ(recorder->outcomes()[0].path, root() + "web/" + ObjectPath::urlToFileName(url));
}

TEST_F(ObjectPathTest, ThePasswordIsNeverSent)
{
    const std::string password = "pw-S3cret-97531";
    auto path = startedPath();
    path->setObjectPassword(password);
    EXPECT_EQ(path->getObjectPassword(), password);
    path->downloadModel("a.rwx", recorder->handler("a"));
    path->downloadTexture("b.jpg", recorder->callback("b"), true, true, 0);
    path->downloadFromObjectPath("c.yml", "c.yml", recorder->callback("c"), true);
    ASSERT_TRUE(recorder->waitFor(3));
    const std::string log = server->requestLog();
    EXPECT_NE(log.find("/ok/world/models/a.zip"), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
}

// A world's first objects may ask for their models before the world's
// settings came: they wait for the object path's URL, and an archive with an
// encrypted entry for the password, while anything else is handled at once.
TEST_F(ObjectPathTest, BeforeTheWorldsSettingsRequestsWaitForItsUrlAndLockedArchivesForItsPassword)
{
    const std::string password = "s3cret";
    // One loader handles the outcomes in the order they come: the locked
    // archive's first.
    preferences()->setInteger("loaders", 1);
    auto path = std::make_unique<ObjectPath>();
    path->awaitWorldSettings();
    path->start();
    // Copies in the world's cache folder answer without a transfer, but
    // only once the world's URL says which folder that is.
    const std::string models = worldFolder() + "/models/";
    ASSERT_TRUE(zk::paths::createFolders(models, 0700));
    const std::vector<std::uint8_t> content = {'m', 'o', 'd', 'e', 'l'};
    const auto write = [&](const std::string& name, const std::string& entryPassword) {
        texfix::ZipEntry entry = texfix::makeZipEntry(content, true, entryPassword);
        entry.name = name + ".rwx";
        const std::vector<std::uint8_t> zip = texfix::zipArchive(entry);
        writeFile(models + ObjectPath::urlToFileName(name + ".zip"), std::string(zip.begin(), zip.end()));
    };
    write("locked", password);
    write("plain", "");

    std::string seen = "(not run)";
    ObjectPath* const p = path.get();
    path->downloadModel("locked", recorder->handler("locked", false, [&seen, p] { seen = p->getObjectPassword(); }));
    path->downloadModel("plain", recorder->handler("plain"));
    path->downloadModel("fetched", recorder->handler("fetched"));
    EXPECT_EQ(path->requestsInProgress(), 3);

    path->setObjectPath(server->url("/ok/world/"));
    ASSERT_TRUE(recorder->waitFor(2));
    std::vector<std::string> first;
    for (const Outcome& outcome : recorder->outcomes()) {
        first.push_back(outcome.tag);
        EXPECT_TRUE(outcome.ok) << outcome.tag;
    }
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"fetched", "plain"}))
        << "the plain archive and the file that is no archive never wait for the password";
    EXPECT_TRUE(eventually([&] { return path->requestsInProgress() == 1; })) << "the locked archive still counts";
    EXPECT_NE(server->requestLog().find("/ok/world/models/fetched.zip"), std::string::npos);

    path->setObjectPassword(password);
    ASSERT_TRUE(recorder->waitFor(3));
    EXPECT_EQ(recorder->outcomes()[2].tag, "locked");
    EXPECT_TRUE(recorder->outcomes()[2].ok);
    EXPECT_EQ(seen, password) << "read once the world's password is in force";
    EXPECT_TRUE(eventually([&] { return path->requestsInProgress() == 0; }));
}

TEST_F(ObjectPathTest, WithoutLoadersOutcomesWaitAndAreCounted)
{
    preferences()->setInteger("loaders", 0);
    auto path = startedPath();
    for (int i = 0; i < 4; ++i)
        path->downloadTexture("t" + std::to_string(i), recorder->callback("t"), true, false, -1);
    EXPECT_TRUE(eventually([&] { return path->callbackQueueSize() == 4; }));
    EXPECT_EQ(path->getNumDownloads(), 4);
    std::vector<std::string> loading;
    path->getFilesLoading(loading);
    EXPECT_TRUE(loading.empty());
    path->stop();
    EXPECT_TRUE(recorder->outcomes().empty());
}

TEST_F(ObjectPathTest, LoadingFilesShowWhatEachLoaderDoes)
{
    preferences()->setInteger("loaders", 2);
    auto path = startedPath();
    Latch entered, release;
    path->downloadModel("busy.rwx", recorder->handler("busy", false, [&] {
        entered.open();
        release.wait();
    }));
    ASSERT_TRUE(entered.wait());
    std::vector<std::string> loading;
    path->getFilesLoading(loading);
    std::sort(loading.begin(), loading.end());
    EXPECT_EQ(loading, (std::vector<std::string>{"", worldFolder() + "/models/busy.zip"}));
    release.open();
    ASSERT_TRUE(recorder->waitFor(1));
}

TEST_F(ObjectPathTest, CustomCacheLocation)
{
    preferences()->setBool("custom_cache_location_enabled", true);
    preferences()->setString("custom_cache_location", "");
    EXPECT_EQ(ObjectPath::getCachePath(), root()); // enabled but empty: default

    const std::string custom = cacheHome + "/custom/deeper";
    preferences()->setString("custom_cache_location", custom);
    EXPECT_EQ(ObjectPath::getCachePath(), custom + "/"); // made and used in the same call
    EXPECT_TRUE(isFolder(custom + "/web"));

    auto path = startedPath();
    path->downloadModel("c.rwx", recorder->handler("c"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_EQ(recorder->outcomes()[0].path,
              custom + "/" + ObjectPath::urlToFileName(server->url("/ok/world/")) + "/models/c.zip");

    preferences()->setBool("custom_cache_location_enabled", false);
    EXPECT_EQ(ObjectPath::getCachePath(), root());
}

TEST_F(ObjectPathTest, UnknownOrNullDownloaderFailsEveryRequest)
{
    for (const std::string downloader : {"null", "foo"}) {
        preferences()->setString("downloader", downloader);
        auto local = std::make_shared<Recorder>();
        testing::internal::CaptureStderr();
        auto path = startedPath();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("Unknown download manager or no download manager available.") != std::string::npos,
                  downloader == "foo");
        path->downloadModel("x.rwx", local->handler("x"));
        ASSERT_TRUE(local->waitFor(1));
        EXPECT_FALSE(local->outcomes()[0].ok);
        EXPECT_EQ(path->downloadQueueSize(), 0u);
    }
    EXPECT_EQ(server->totalRequests(), 0);
}

TEST_F(ObjectPathTest, AThrowingHandlerDoesNotStopLoading)
{
    preferences()->setInteger("loaders", 1);
    auto path = startedPath();
    path->downloadModel("bad.rwx", recorder->handler("bad", false, [] { throw std::runtime_error("corrupt model"); }));
    path->downloadModel("good.rwx", recorder->handler("good"));
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_EQ(recorder->outcomes()[0].tag, "good");
    EXPECT_TRUE(recorder->waitDestroyed(2));
}

TEST_F(ObjectPathTest, HandlersMayRequestMoreFiles)
{
    auto path = startedPath();
    ObjectPath* raw = path.get();
    auto self = recorder;
    path->downloadModel("parent.rwx", recorder->handler("model", false, [raw, self] {
        raw->downloadTexture("child.jpg", self->callback("texture"), true, false, -1);
    }));
    ASSERT_TRUE(recorder->waitFor(2));
    for (const auto& o : recorder->outcomes())
        EXPECT_TRUE(o.ok) << o.tag;
}

TEST_F(ObjectPathTest, LongAndBlankNamesStillWork)
{
    auto path = startedPath();
    const std::string longName(300, 'n');
    path->downloadTexture(longName + ".jpg", recorder->callback("long"), true, false, -1);
    path->downloadModel("my tree.rwx", recorder->handler("blank"));
    ASSERT_TRUE(recorder->waitFor(2));
    for (const auto& o : recorder->outcomes()) {
        EXPECT_TRUE(o.ok) << o.tag;
        EXPECT_TRUE(fileExists(o.path)) << o.tag;
    }
    EXPECT_EQ(server->requestCount("/ok/world/models/my%20tree.zip"), 1);
}

TEST_F(ObjectPathTest, StopDuringTransfersReturnsAndDropsTheHandlers)
{
    auto path = startedPath("/slow/world/");
    for (int i = 0; i < 8; ++i)
        path->downloadModel("s" + std::to_string(i), recorder->handler("s"));
    // Six transfers running and the last two requests waiting for a worker:
    // the dispatcher hands the two over on its own thread, possibly only
    // after the six have started.
    ASSERT_TRUE(eventually([&] {
        std::vector<zk::DownloaderStatus> status;
        path->getFilesDownloading(status);
        return std::count_if(status.begin(), status.end(), [](const auto& s) { return s.active; }) == 6 &&
               path->downloadQueueSize() == 2u;
    }));
    EXPECT_EQ(path->getNumDownloads(), 2);
    const auto started = std::chrono::steady_clock::now();
    path->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    path.reset();
    EXPECT_TRUE(recorder->outcomes().empty()); // dropped, not called
    EXPECT_EQ(recorder->destroyedCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(fileExists(worldFolder("/slow/world/") + "/models/s" + std::to_string(i) + ".zip"));
}

TEST_F(ObjectPathTest, DestroyingWithoutStopIsSafe)
{
    auto path = startedPath("/slow/world/");
    path->downloadModel("s", recorder->handler("s"));
    path->downloadTexture("t", recorder->callback("t"), true, false, -1);
    ASSERT_TRUE(eventually([&] { return server->requestCount("/slow/world/models/s.zip") == 1; }));
    path.reset();
    EXPECT_EQ(recorder->destroyedCount(), 1);
}

TEST_F(ObjectPathTest, StartStopCyclesNeverHang)
{
    for (int cycle = 0; cycle < 40; ++cycle) {
        auto path = startedPath();
        path->downloadModel("cycle" + std::to_string(cycle % 4), recorder->handler("c"));
        if (cycle % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        path->stop();
        if (cycle % 2 == 0) { // a second start on the same object path
            path->start();
            path->stop();
        }
    }
    SUCCEED();
}

// A name may climb to the object path with "../" but never above it, and
// nothing in it turns into a query or a fragment.
TEST_F(ObjectPathTest, NamesStayBelowTheObjectPath)
{
    struct Case {
        std::string tag;
        std::function<void(ObjectPath&, std::shared_ptr<Recorder>&)> request;
        std::string serverPath; // empty: refused, nothing requested
    };
    const Case cases[] = {
        {"texture beside",
         [](ObjectPath& p, auto& r) {
             p.downloadTexture("../models/x.jpg", r->callback("texture beside"), true, false, -1);
         },
         "/ok/world/models/x.jpg"},
        {"query and fragment",
         [](ObjectPath& p, auto& r) {
             p.downloadTexture("a?b=c#d.jpg", r->callback("query and fragment"), true, false, -1);
         },
         "/ok/world/textures/a%3Fb=c%23d.jpg"},
        {"texture above",
         [](ObjectPath& p, auto& r) {
             p.downloadTexture("../../../../etc/passwd", r->callback("texture above"), true, false, -1);
         },
         ""},
        {"model above", [](ObjectPath& p, auto& r) { p.downloadModel("../../etc/passwd", r->handler("model above")); },
         ""},
        {"encoded dots",
         [](ObjectPath& p, auto& r) {
             p.downloadSound("%2e%2e/%2e%2e/%2e%2e/etc/passwd", true, r->callback("encoded dots"));
         },
         ""},
        {"backslashes",
         [](ObjectPath& p, auto& r) { p.downloadAnimation("..\\..\\..\\etc\\passwd", r->callback("backslashes")); },
         ""},
        {"sub path above",
         [](ObjectPath& p, auto& r) {
             p.downloadFromObjectPath("../../etc/passwd", "p", r->callback("sub path above"), false);
         },
         ""},
        // Names that show in another order than they read make no cache file.
        {"right-to-left override",
         [](ObjectPath& p, auto& r) {
             p.downloadTexture("photo\u202Egpj.exe", r->callback("right-to-left override"), true, false, -1);
         },
         ""},
        {"isolate in a model",
         [](ObjectPath& p, auto& r) { p.downloadModel("tree\u2067.rwx", r->handler("isolate in a model")); }, ""},
        {"override in a web address",
         [](ObjectPath& p, auto& r) {
             p.downloadTexture("http://127.0.0.1:" + std::to_string(server->port()) + "/ok/web/a\u202Dgnp.png",
                               r->callback("override in a web address"), false, false, -1);
         },
         ""},
    };
    auto path = startedPath();
    for (const auto& c : cases)
        c.request(*path, recorder);
    ASSERT_TRUE(recorder->waitFor(std::size(cases)));
    const auto outcomes = recorder->outcomes();
    for (const auto& c : cases) {
        auto it = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.tag == c.tag; });
        ASSERT_NE(it, outcomes.end()) << c.tag;
        EXPECT_EQ(it->ok, !c.serverPath.empty()) << c.tag;
        if (!c.serverPath.empty()) {
            EXPECT_EQ(server->requestCount(c.serverPath), 1) << c.tag;
        }
    }
    EXPECT_EQ(server->requestLog().find("passwd"), std::string::npos);
    EXPECT_EQ(server->totalRequests(), 2);
}

TEST_F(ObjectPathTest, CredentialsInUrlsAreNeverSent)
{
    const std::string port = std::to_string(server->port());
    auto path = std::make_unique<ObjectPath>();
    testing::internal::CaptureStderr();
    path->setObjectPath("http://world:s3cret@127.0.0.1:" + port + "/ok/world/");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("names credentials"), std::string::npos);
    EXPECT_EQ(errors.find("s3cret"), std::string::npos);
    path->start();
    path->downloadModel("tree.rwx", recorder->handler("model"));
    path->downloadTexture("http://web:w3bpass@127.0.0.1:" + port + "/ok/web/pic.png", recorder->callback("web"), false,
                          false, -1);
    ASSERT_TRUE(recorder->waitFor(2));
    for (const auto& o : recorder->outcomes()) {
        EXPECT_TRUE(o.ok) << o.tag;
        EXPECT_EQ(o.path.find("s3cret"), std::string::npos) << o.path; // nor in the cache's names
    }
    EXPECT_EQ(server->requestCount("/ok/world/models/tree.zip"), 1);
    EXPECT_EQ(server->requestCount("/ok/web/pic.png"), 1);
    const std::string log = server->requestLog();
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("w3bpass"), std::string::npos);
}

TEST_F(ObjectPathTest, TheCacheRootIsTheUsersAlone)
{
    auto mode = [](const std::string& folder) {
        struct stat status {};
        return ::stat(folder.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    };
    EXPECT_EQ(ObjectPath::getCachePath(), root());
    EXPECT_EQ(mode(root()), 0700u);
    // A root an earlier version left open is closed.
    ASSERT_EQ(::chmod(root().c_str(), 0777), 0);
    ObjectPath::getCachePath();
    EXPECT_EQ(mode(root()), 0700u);

    preferences()->setBool("custom_cache_location_enabled", true);
    const std::string made = cacheHome + "/made/custom";
    preferences()->setString("custom_cache_location", made);
    EXPECT_EQ(ObjectPath::getCachePath(), made + "/");
    EXPECT_EQ(mode(made), 0700u);
    // A folder the user chose and made keeps its mode.
    const std::string existing = cacheHome + "/existing";
    ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
    preferences()->setString("custom_cache_location", existing);
    EXPECT_EQ(ObjectPath::getCachePath(), existing + "/");
    EXPECT_EQ(mode(existing), 0755u);
}

// With a 1 MiB quota and 300 KiB files, the fourth download pushes the cache
// over: the least recently used file goes, a file a handler is still
// loading stays, a file used from the cache counts as new. The cache is under
// its quota by the time the handler of the download that pushed it over runs.
TEST_F(ObjectPathTest, TheCacheQuotaEvictsTheLeastRecentlyUsed)
{
    quelora::test::HttpTestServer::Options options;
    options.bigSize = 300 * 1024;
    quelora::test::HttpTestServer big(options);
    ASSERT_TRUE(big.running());
    preferences()->setInteger("cache_size_limit_mb", 1);
    auto path = std::make_unique<ObjectPath>();
    path->setObjectPath(big.url("/big/world/"));
    path->start();
    const std::string models = root() + ObjectPath::urlToFileName(big.url("/big/world/")) + "/models/";

    // Requests one model and waits until `outcomes` have arrived and its
    // handler is gone with its hold on the file (only `held` may still run).
    // `gone`: a file that must be gone when the handler runs.
    bool heldRuns = true;
    auto step = [&](const std::string& name, size_t outcomes, const std::string& gone = {}) {
        std::atomic<bool> goneWhenHandled{true};
        path->downloadModel(name, recorder->handler(name, false, [&] {
            goneWhenHandled = gone.empty() || !fileExists(models + gone + ".zip");
        }));
        ASSERT_TRUE(recorder->waitFor(outcomes)) << name;
        ASSERT_TRUE(eventually([&] { return path->requestsInProgress() == (heldRuns ? 1 : 0); })) << name;
        EXPECT_TRUE(goneWhenHandled) << gone << " was still there when " << name << " was handled";
    };
    Latch loading, release;
    struct OpenOnExit {
        Latch& latch;
        ~OpenOnExit() { latch.open(); }
    } releaseAtTheLatest{release};
    path->downloadModel("held", recorder->handler("held", false, [&] {
        loading.open();
        release.wait();
    }));
    ASSERT_TRUE(loading.wait()); // "held" is oldest, but its handler runs
    step("a", 1);
    step("b", 2);
    step("held-again-later", 3, "a"); // a fourth file does not fit...
    // ...so the oldest unpinned file went: "a".
    EXPECT_TRUE(fileExists(models + "held.zip"));
    EXPECT_FALSE(fileExists(models + "a.zip"));
    EXPECT_TRUE(fileExists(models + "b.zip"));
    EXPECT_TRUE(fileExists(models + "held-again-later.zip"));
    release.open();
    heldRuns = false;
    ASSERT_TRUE(recorder->waitFor(4));
    ASSERT_TRUE(eventually([&] { return path->requestsInProgress() == 0; })); // "held" is let go

    // "b" is used from the cache; the next download then evicts "held",
    // whose handler has finished.
    step("b", 5);
    EXPECT_EQ(big.requestCount("/big/world/models/b.zip"), 1);
    step("c", 6, "held");
    EXPECT_FALSE(fileExists(models + "held.zip"));
    for (const char* kept : {"b", "held-again-later", "c"})
        EXPECT_TRUE(fileExists(models + kept + ".zip")) << kept;
    for (const auto& o : recorder->outcomes())
        EXPECT_TRUE(o.ok) << o.tag;
}

} // namespace
