// Object-path textures end to end (request, download or cache, decode on a
// loader thread, upload where the device allows, release on the render
// thread) and the texture cache and frames under concurrent use.
#include "objectpath/textures/FileTextureManager.h"
#include "objectpath/textures/SignTexture.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TextLibrarySanitizers.h"

#include "foundation/ConfigFile.h"
#include "objectpath/ObjectPath.h"
#include "tests/objectpath/textures/FakeClock.h"
#include "tests/objectpath/textures/TextureFixtures.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/recording_device/RecordingObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

using Device = zkdeviceinterface::Device;
using texfix::Bytes;
using zkdeviceinterface::DeviceCaps;
using zktest::ObjectKind;
using zktest::RecordingDevice;

constexpr auto kTimeout = std::chrono::seconds(30);

// Polls cond until true or the time-out; the value of cond at the end.
template <typename Cond>
bool waitFor(Cond cond)
{
    const auto end = std::chrono::steady_clock::now() + kTimeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Bytes checker(int width, int height)
{
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.insert(out.end(), {std::uint8_t(x * 10), std::uint8_t(y * 10), 7, 200});
    return out;
}

// The server hands out real picture files from a folder: every texture
// goes the whole way (request, download, decode, upload).
quelora::test::HttpTestServer::Options servedFrom(const std::string& folder)
{
    quelora::test::HttpTestServer::Options options;
    options.filesFolder = folder;
    return options;
}

class ObjectPathTextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        ::mkdir((files + "/world").c_str(), 0755);
        ::mkdir((files + "/world/textures").c_str(), 0755);
        setenv("XDG_CACHE_HOME", texfix::tempFolder("optex").c_str(), 1);
        ConfigFile::standardConfig()->setInteger("loaders", 2);
        ConfigFile::standardConfig()->setInteger("downloaders", 2);
        ConfigFile::standardConfig()->setString("downloader", "curl");
        objectPath.setObjectPath(server.url("/files/world/"));
        objectPath.start();
        queue = std::make_shared<zk::engine::RenderTaskQueue>();
    }
    void TearDown() override
    {
        objectPath.stop();
        queue->runPending();
        EXPECT_EQ(device.live(), 0);
    }

    // Puts a PNG on the server as the texture name; returns its server path.
    std::string servePicture(const std::string& name, int width, int height)
    {
        texfix::writePng(files + "/world/textures/" + name, width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                         checker(width, height));
        return "/files/world/textures/" + name;
    }

    std::string files = texfix::tempFolder("served");
    quelora::test::HttpTestServer server{servedFrom(files)};
    texfix::FakeClock clock;
    RecordingDevice device;
    ObjectPath objectPath;
    std::shared_ptr<zk::engine::RenderTaskQueue> queue;
};

TEST_F(ObjectPathTextureTest, UploadWaitsForTheRenderThreadWithoutAnyThreadUploads)
{
    const std::string served = servePicture("pic.png", 4, 2);
    FileTextureManager manager(&device, &objectPath, queue);
    auto texture = manager.get("pic.png", true, false);
    ASSERT_TRUE(waitFor([&] { return queue->size() > 0; }));
    EXPECT_EQ(server.requestCount(served), 1);
    EXPECT_EQ(texture->get(), nullptr); // downloaded and decoded, not yet uploaded
    queue->runPending();
    auto* uploaded = dynamic_cast<zktest::RecordingTexture*>(texture->get());
    ASSERT_NE(uploaded, nullptr);
    EXPECT_EQ(uploaded->format(), Device::TF_RGBA8);
    EXPECT_EQ(uploaded->levels()[0].width, 4);
    EXPECT_EQ(uploaded->levels()[0].bytes[4], 10); // pixel (1, 0), straight alpha
    EXPECT_EQ(texture->width(), 4);
    EXPECT_TRUE(texture->hasAlpha());

    // Letting go queues the release of its device texture on the render thread.
    texture.reset();
    EXPECT_EQ(device.released(ObjectKind::Texture), 0);
    queue->runPending();
    EXPECT_EQ(device.released(ObjectKind::Texture), 1);
    EXPECT_EQ(device.live(), 0);
}

TEST_F(ObjectPathTextureTest, AnyThreadDevicesUploadOnTheLoaderAndRefreshKeepsTheOldImage)
{
    device.caps().set(DeviceCaps::ANY_THREAD_TEXTURES);
    const std::string served = servePicture("a.png", 2, 2);
    FileTextureManager manager(&device, &objectPath, queue);
    auto texture = manager.get("a.png", true, false);
    ASSERT_TRUE(waitFor([&] { return texture->get() != nullptr; }));
    EXPECT_EQ(server.requestCount(served), 1);
    zkdeviceinterface::Texture* first = texture->get();

    // A cached refresh reaches no server.
    texture->refresh(&device, &objectPath, false, -1);
    // The swap ends the upload, and the replaced frames go to the queue last.
    ASSERT_TRUE(waitFor([&] { return queue->size() == 1; }));
    EXPECT_EQ(device.created(ObjectKind::Texture), 2);
    EXPECT_EQ(server.requestCount(served), 1);
    // The replaced image is released on the render thread only.
    EXPECT_EQ(device.released(ObjectKind::Texture), 0);
    EXPECT_EQ(queue->size(), 1u);
    EXPECT_NE(texture->get(), first);
    queue->runPending();
    EXPECT_EQ(device.released(ObjectKind::Texture), 1);

    // A forced refresh downloads the changed picture and shows it.
    servePicture("a.png", 8, 4);
    texture->refresh(&device, &objectPath, true, -1);
    ASSERT_TRUE(waitFor([&] { return queue->size() == 1; }));
    EXPECT_EQ(device.created(ObjectKind::Texture), 3);
    EXPECT_EQ(server.requestCount(served), 2);
    EXPECT_EQ(texture->width(), 8);
    queue->runPending();

    // A forced refresh that brings an undecodable file keeps the old image.
    texfix::writeBytes(files + "/world/textures/a.png", {'n', 'o', 'p', 'e'});
    zkdeviceinterface::Texture* shown = texture->get();
    ::testing::internal::CaptureStderr();
    texture->refresh(&device, &objectPath, true, -1);
    ASSERT_TRUE(waitFor([&] { return server.requestCount(served) == 3; }));
    // The refused picture's handler has run to its end.
    ASSERT_TRUE(waitFor([&] { return objectPath.requestsInProgress() == 0; }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(texture->get(), shown);
    EXPECT_EQ(texture->width(), 8);
    EXPECT_EQ(device.created(ObjectKind::Texture), 3);
}

TEST_F(ObjectPathTextureTest, FailedDownloadsLeaveNoTextureAndReleasedTexturesAreMadeAnew)
{
    FileTextureManager manager(&device, &objectPath, queue);
    std::weak_ptr<CObjectPathTexture> missing = manager.get(server.url("/404/none.png"), false, false);
    // The pending download holds the texture; once it failed, nothing does.
    ASSERT_TRUE(waitFor([&] { return missing.expired(); }));
    EXPECT_EQ(queue->size(), 0u);
    EXPECT_EQ(device.created(ObjectKind::Texture), 0);
    auto again = manager.get(server.url("/404/none.png"), false, false);
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(waitFor([&] { return server.requestCount("/404/none.png") == 2; }));
}

TEST_F(ObjectPathTextureTest, UnheldUpdatingTexturesAreNotRefreshedAndCleanedAway)
{
    FileTextureManager manager(&device, &objectPath, queue);
    const std::string url = server.url("/404/cam.jpg");
    std::weak_ptr<CObjectPathTexture> camera = manager.getUpdatingTexture(url, 5, false);
    ASSERT_TRUE(waitFor([&] { return camera.expired(); }));
    clock.advance(60000);
    manager.updateUpdatingTextures();
    EXPECT_EQ(manager.cacheSize(), 1u);
    manager.clean();
    EXPECT_EQ(manager.cacheSize(), 0u);
    // The first download has ended and no refresh was asked for.
    ASSERT_TRUE(waitFor([&] { return objectPath.requestsInProgress() == 0; }));
    EXPECT_EQ(server.requestCount("/404/cam.jpg"), 1);
}

TEST_F(ObjectPathTextureTest, ATextureDroppedDuringItsDownloadIsUploadedThenReleasedOnTheRenderThread)
{
    servePicture("d.png", 2, 2);
    FileTextureManager manager(&device, &objectPath, queue);
    std::weak_ptr<CObjectPathTexture> dropped = manager.get("d.png", true, false);
    ASSERT_TRUE(waitFor([&] { return queue->size() > 0; })); // the upload task holds it
    EXPECT_FALSE(dropped.expired());
    queue->runPending(); // uploads, then the last holder goes and queues the release
    EXPECT_TRUE(dropped.expired());
    EXPECT_EQ(device.created(ObjectKind::Texture), 1);
    queue->runPending();
    EXPECT_EQ(device.live(), 0);
}

// --- concurrency -------------------------------------------------------------

TEST(TextureConcurrencyTest, FramesAreNeverReleasedUnderTheRenderThread)
{
    const std::string folder = texfix::tempFolder("race");
    const std::string a = folder + "/a.png", b = folder + "/b.jpg";
    texfix::writePng(a, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, checker(8, 8));
    texfix::writePng(b, 8, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8, checker(8, 32));
    RecordingDevice device;
    device.caps().set(DeviceCaps::ANY_THREAD_TEXTURES);
    auto queue = std::make_shared<zk::engine::RenderTaskQueue>();
    texfix::FakeClock clock;
    {
        auto texture = std::make_shared<CObjectPathTexture>("x.jpg", true, false, queue);
        std::atomic<bool> stop{false};
        // Two loader threads refresh at once, as overlapping updates would.
        std::vector<std::thread> loaders;
        for (int t = 0; t < 2; ++t)
            loaders.emplace_back([&, t] {
                for (int i = 0; i < 60; ++i) {
                    texture->loadFile((i + t) % 2 ? a : b);
                    texture->uploadTexture(&device);
                }
            });
        std::thread render([&] {
            while (!stop) {
                if (zkdeviceinterface::Texture* bound = texture->get()) {
                    EXPECT_NE(zktest::objectLabel(bound), "null");
                }
                queue->runPending();
            }
        });
        for (auto& thread : loaders)
            thread.join();
        stop = true;
        render.join();
        EXPECT_NE(texture->get(), nullptr);
    }
    queue->runPending();
    EXPECT_EQ(device.live(), 0);
}

TEST(TextureConcurrencyTest, ConcurrentLookupsShareOneTexturePerName)
{
    setenv("XDG_CACHE_HOME", texfix::tempFolder("conc").c_str(), 1);
    RecordingDevice device;
    ObjectPath objectPath; // not started: requests only queue
    objectPath.setObjectPath("http://127.0.0.1:9/w/");
    FileTextureManager manager(&device, &objectPath);
    constexpr int kThreads = 4, kNames = 20;
    std::vector<std::vector<std::shared_ptr<CObjectPathTexture>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                seen[std::size_t(t)].push_back(manager.get("t" + std::to_string(i) + ".jpg", true, false));
                manager.clean();
                manager.getTextureInfos();
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[std::size_t(t)], seen[0]);
    EXPECT_EQ(objectPath.dispatchQueueSize(), std::size_t(kNames)); // one download per name
}

TEST(TextureConcurrencyTest, SignCacheSharesOneTexturePerDescriptionAcrossThreads)
{
    // Without any-thread uploads every caller has the sign loaded on the
    // render thread; a second caller's load may meet the first caller's
    // rendering of the same sign.
    RecordingDevice device;
    const unsigned char ink[4] = {255, 0, 0, 255};
    const unsigned char paper[4] = {255, 255, 255, 128};
    constexpr int kThreads = 4, kSigns = 5;
    std::vector<std::vector<std::shared_ptr<CSignTexture>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSigns; ++i) {
                const zk::texture::SignDescription description(&device, "sign " + std::to_string(i), ink, paper, 0, 2,
                                                               2, i % 2 == 0, true, true);
                auto sign = zk::texture::SignTextureManager::get(description);
                sign->load(&device);
                (void)sign->get();
                seen[std::size_t(t)].push_back(sign);
                zk::texture::SignTextureManager::clean();
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[std::size_t(t)], seen[0]);
    for (const auto& sign : seen[0]) {
        sign->load(&device); // the creator's own render task
        EXPECT_NE(sign->get(), nullptr);
        EXPECT_GT(sign->width(), 10);
        EXPECT_TRUE(sign->hasAlpha());
    }
    EXPECT_EQ(device.created(ObjectKind::Texture), kSigns);
    seen.clear();
    EXPECT_EQ(device.live(), 0);
}

} // namespace

// fontconfig keeps its caches (and Pango its per-thread font maps) to the end.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}

#if defined(QUELORA_TSAN)
// The text libraries (fontconfig, GLib, HarfBuzz, ...) are not built with
// ThreadSanitizer: their lazy set-up with atomics, and Pango loading
// fontconfig on a GLib worker thread of its own, show as races inside
// those libraries. Keep reports to code of ours.
extern "C" const char* __tsan_default_suppressions()
{
    return QUELORA_TEXT_LIBRARY_RACES;
}
#endif
