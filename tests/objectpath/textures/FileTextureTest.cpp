// File textures (strips, mip chains, sRGB, alpha by ending, frame timing),
// animated textures and the texture manager's cache and updating list.
#include "objectpath/textures/FileTexture.h"
#include "objectpath/textures/AnimatedTexture.h"
#include "objectpath/textures/FileTextureManager.h"
#include "objectpath/textures/MaskLoader.h"

#include "foundation/ConfigFile.h"
#include "objectpath/ObjectPath.h"
#include "tests/objectpath/textures/FakeClock.h"
#include "tests/objectpath/textures/TextureFixtures.h"
#include "tests/support/recording_device/RecordingObjects.h"

#include <gtest/gtest.h>

namespace {

using Device = zkdeviceinterface::Device;
using texfix::Bytes;
using zktest::ObjectKind;
using zktest::RecordingDevice;
using zktest::RecordingTexture;

// Runs file textures, animated textures and the texture manager against a recording device and a
// clock moved by hand, so uploads, frame choice and refreshes are checked without a graphics card
// or waiting. A file texture takes its image in loadFile, makes device textures in uploadTexture
// and hands out the current one from get, so the tests keep that order. The animated textures are
// given made-up device pointers that are only compared. The manager tests count the requests
// queued on an object path that is not started, so the queue length shows when a download was
// asked for.
const RecordingTexture* recorded(const zkdeviceinterface::Texture* texture)
{
    return dynamic_cast<const RecordingTexture*>(texture);
}

// Rows of width pixels, each pixel (row, row, row, 255).
Bytes rowBands(int width, int height)
{
    // A pixel's value tells which row it came from, modulo 256, which lets a test see where in the
    // image a frame begins.
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.insert(out.end(), {std::uint8_t(y), std::uint8_t(y), std::uint8_t(y), 255});
    return out;
}

class FileTextureTest : public ::testing::Test {
protected:
    void SetUp() override { folder = texfix::tempFolder("filetex"); }
    std::string folder;
    // Textures are locals of the test bodies, so they are destroyed before the device they were
    // uploaded to.
    RecordingDevice device;
    // Starts at 1000000 ms and stays the active frame clock for the whole test.
    texfix::FakeClock clock;
};

struct StripCase {
    // Used both as the file on disk and as the texture's name.
    const char* file;
    // Receives the full path and creates the file there.
    std::function<void(const std::string&)> write;
    // Device textures expected, one for each frame.
    unsigned frames;
    int frameWidth, frameHeight;
    // Mip levels in each device texture, not in the strip as a whole.
    int levels;
    int format;
};

TEST_F(FileTextureTest, StripsMipChainsAndSingleImages)
{
    // Writes PNG data under whatever name it is given. The .jpg rows therefore show that decoding
    // goes by content, while cutting into strips goes by name.
    const auto png = [](int w, int h) {
        return [w, h](const std::string& p) { texfix::writePng(p, w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, rowBands(w, h)); };
    };
    // The same 64 x 256 image gives 256 / 64 = 4 square frames as a.jpg but stays whole as a.png.
    // 64 x 100 stays whole because the height is not a multiple of the width. The DXT5 chain of 16
    // x 16 is 256 + 64 bytes and then three levels of one 16-byte block.
    const std::vector<StripCase> cases = {
        {"a.jpg", png(64, 256), 4, 64, 64, 1, Device::TF_RGBA8},
        {"a.png", png(64, 256), 1, 64, 256, 1, Device::TF_RGBA8},
        {"b.jpg", png(64, 100), 1, 64, 100, 1, Device::TF_RGBA8},
        // 300 frames of 2 x 2: no more device textures than the cap.
        {"thin.jpg", png(2, 600), texturelimits::kMaxStripFrames, 2, 2, 1, Device::TF_RGBA8},
        {"c.dds", [](auto& p) { texfix::writeBytes(p, texfix::makeDds(16, 16, 5, "DXT5", 256 + 64 + 16 * 3)); }, 1, 16,
         16, 5, Device::TF_DXT5},
        {"m.zip",
         [this](auto& p) {
             // Row y has 8 pixels of 3 bytes, all equal to y, so the mask made from the blue bytes
             // also carries its row number.
             std::vector<Bytes> rows;
             for (int y = 0; y < 32; ++y)
                 rows.push_back(Bytes(24, std::uint8_t(y)));
             texfix::writeBytes(folder + "/m.bmp", texfix::makeBmp(8, 32, 24, rows, {}));
             // A failed assertion leaves only this lambda, not the test; the load that follows
             // then fails its own checks.
             ASSERT_TRUE(texfix::zipFile(p, folder, "m.bmp"));
         },
         4, 8, 8, 1, Device::TF_A8},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder + "/" + c.file;
        c.write(path);
        CFileTexture texture(c.file);
        texture.loadFile(path);
        EXPECT_EQ(texture.get(), nullptr); // nothing before the upload
        texture.uploadTexture(&device);
        const CFileTexture::Frames* frames = texture.getFrames();
        ASSERT_NE(frames, nullptr);
        // Asserted because the loop below indexes the frames up to the expected count.
        ASSERT_EQ(frames->textures.size(), c.frames);
        EXPECT_EQ(texture.format(), c.format);
        for (unsigned i = 0; i < c.frames; ++i) {
            const RecordingTexture* t = recorded(frames->textures[i]);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->name(), c.file);
            ASSERT_EQ(static_cast<int>(t->levels().size()), c.levels);
            EXPECT_EQ(t->levels()[0].width, c.frameWidth);
            EXPECT_EQ(t->levels()[0].height, c.frameHeight);
            // Frame i starts i x width x width pixels into the image.
            if (c.format == Device::TF_RGBA8 || c.format == Device::TF_A8) {
                // The first byte is the number of the frame's top row: frame 3 of a.jpg starts at
                // row 192, frame 3 of m.zip at row 24. The cast wraps as rowBands does.
                EXPECT_EQ(t->levels()[0].bytes[0], std::uint8_t(i * c.frameWidth));
            }
        }
    }
}

TEST_F(FileTextureTest, FramesFollowTheClockEvery200ms)
{
    const std::string path = folder + "/s.jpg";
    // 8 x 24 makes three frames of 8 x 8.
    texfix::writePng(path, 8, 24, PNG_COLOR_TYPE_RGB_ALPHA, 8, rowBands(8, 24));
    CFileTexture texture("s.jpg");
    texture.loadFile(path);
    texture.uploadTexture(&device);
    const auto& frames = texture.getFrames()->textures;
    ASSERT_EQ(frames.size(), 3u);
    // The frame is the clock's time / 200, modulo 3, and not the time since the upload, which
    // happened at 1000000 ms. So 199 still gives 0, 400 gives 2 and 600 is back at 0.
    clock.set(0);
    EXPECT_EQ(texture.get(), frames[0]);
    clock.set(199);
    EXPECT_EQ(texture.get(), frames[0]);
    clock.set(200);
    EXPECT_EQ(texture.get(), frames[1]);
    clock.set(400);
    EXPECT_EQ(texture.get(), frames[2]);
    clock.set(600);
    EXPECT_EQ(texture.get(), frames[0]);
}

TEST_F(FileTextureTest, SRGBFormsOfEveryFormat)
{
    // Formats without an sRGB form differ: A8 and RGB8 stay as they are, RGB565 becomes
    // TF_UNSUPPORTED. A format that is already sRGB maps to itself.
    const std::vector<std::pair<int, int>> table = {
        {Device::TF_RGBA8, Device::TF_SRGB_RGBA8},
        {Device::TF_RGBX8, Device::TF_SRGB_RGBX8},
        {Device::TF_A8, Device::TF_A8},
        {Device::TF_RGB8, Device::TF_RGB8},
        {Device::TF_RGB565, Device::TF_UNSUPPORTED},
        {Device::TF_BGRA8, Device::TF_SRGB_BGRA8},
        {Device::TF_BGRX8, Device::TF_SRGB_BGRX8},
        {Device::TF_DXT1, Device::TF_SRGB_DXT1},
        {Device::TF_DXT3, Device::TF_SRGB_DXT3},
        {Device::TF_DXT5, Device::TF_SRGB_DXT5},
        {Device::TF_L8, Device::TF_SRGB_L8},
        {Device::TF_LA8, Device::TF_SRGB_LA8},
        {Device::TF_SRGB_RGBA8, Device::TF_SRGB_RGBA8},
    };
    for (auto [format, srgb] : table)
        EXPECT_EQ(CFileTexture::sRGBFormat(format), srgb) << format;

    // A DXT5 file wanted in sRGB is uploaded and reported as TF_SRGB_DXT5.
    const std::string path = folder + "/x.dds";
    texfix::writeBytes(path, texfix::makeDds(4, 4, 1, "DXT5", 16));
    CFileTexture texture("x.dds");
    // Set before the load and the upload, so that both see the wish for sRGB.
    texture.setSRGB(true);
    texture.loadFile(path);
    texture.uploadTexture(&device);
    EXPECT_EQ(texture.format(), Device::TF_SRGB_DXT5);
    EXPECT_EQ(recorded(texture.get())->format(), Device::TF_SRGB_DXT5);
}

TEST_F(FileTextureTest, SixteenBitTexturesStillShowWhenWantedInSRGB)
{
    // The setting belongs to the shared configuration, so it stays on across both loads and both
    // uploads and is switched off again before the first check; a failed assertion then cannot
    // leave it on for other tests.
    ConfigFile::standardConfig()->setBool("16bit_textures", true);
    const std::string path = folder + "/o.jpg";
    texfix::writeJpeg(path, 8, 8, 3, Bytes(8 * 8 * 3, 120));
    CFileTexture plain("o.jpg"), srgb("o.jpg");
    srgb.setSRGB(true);
    plain.loadFile(path);
    srgb.loadFile(path);
    plain.uploadTexture(&device);
    srgb.uploadTexture(&device);
    ConfigFile::standardConfig()->setBool("16bit_textures", false);
    EXPECT_EQ(plain.format(), Device::TF_RGB565);
    ASSERT_NE(srgb.get(), nullptr);
    // RGB565 has no sRGB form, as the table in the previous test shows, so this texture has to
    // keep 8 bits per channel instead of ending up with nothing to bind.
    EXPECT_EQ(srgb.format(), Device::TF_SRGB_RGBX8);
}

TEST_F(FileTextureTest, AlphaByEnding)
{
    // No file is loaded: the answer comes from the name alone. The match is case-sensitive, so
    // a.PNG has no alpha although a.png has, and a.jpeg does not count as a.jpg.
    const std::vector<std::pair<const char*, bool>> table = {
        {"a.jpg", false}, {"a.dds", false}, {"a.zip", false}, {"a.dds.gz", false}, {"noending", false},
        {"a.png", true},  {"a.gif", true},  {"a.jpeg", true}, {"a.PNG", false},
    };
    for (auto [name, alpha] : table)
        EXPECT_EQ(CFileTexture(name).hasAlpha(), alpha) << name;
}

TEST_F(FileTextureTest, FailedDecodeOrRefusedUploadKeepsThePreviousImage)
{
    const std::string good = folder + "/g.png";
    texfix::writePng(good, 2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, rowBands(2, 2));
    texfix::writeBytes(folder + "/bad.png", {'x'});
    CFileTexture texture("g.png");
    texture.loadFile(good);
    texture.uploadTexture(&device);
    // Kept as the identity of the first image; the later checks compare against this pointer.
    zkdeviceinterface::Texture* shown = texture.get();
    ASSERT_NE(shown, nullptr);

    ::testing::internal::CaptureStderr();
    // Captured only to keep the decoder's message out of the test output; its text is not checked.
    texture.loadFile(folder + "/bad.png");
    ::testing::internal::GetCapturedStderr();
    texture.uploadTexture(&device);
    EXPECT_EQ(texture.get(), shown);

    // The file now decodes, but the device refuses the texture, so the replacement fails at the
    // later step.
    device.setFailTextureCreation(true);
    texture.loadFile(good);
    texture.uploadTexture(&device);
    EXPECT_EQ(texture.get(), shown);
    EXPECT_EQ(device.live(), 1); // nothing made and left behind

    // Uploading twice without a new file changes nothing.
    device.setFailTextureCreation(false);
    // The device would accept a texture again, but the refused image must not have been kept for
    // another try.
    texture.uploadTexture(&device);
    EXPECT_EQ(texture.get(), shown);
}

// --- animated textures -----------------------------------------------------

// A texture that always binds one fixed (fake) device texture.
class FixedTexture : public zk::engine::Texture {
public:
    explicit FixedTexture(std::uintptr_t id) : m_id(id) {}
    // The pointer is made from a number and must not be dereferenced; it serves only for
    // comparison.
    zkdeviceinterface::Texture* get() const override { return reinterpret_cast<zkdeviceinterface::Texture*>(m_id); }

private:
    std::uintptr_t m_id;
};

// Frame i binds 0x1000 + 0x10 * i, so the expected pointer can be worked out from the frame
// number.
std::vector<std::shared_ptr<zk::engine::Texture>> fixedFrames(int n)
{
    std::vector<std::shared_ptr<zk::engine::Texture>> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back(std::make_shared<FixedTexture>(0x1000 + 0x10 * i));
    return frames;
}

std::uintptr_t shown(const zk::engine::Texture& texture)
{
    return reinterpret_cast<std::uintptr_t>(texture.get());
}

TEST(AnimatedTextureTest, LoopingOnceAndHeldFrames)
{
    texfix::FakeClock clock;
    auto frames = fixedFrames(3);
    zktextures::AnimatedTexture looping(frames.data(), 3, 500, false);
    zktextures::AnimatedTexture once(frames.data(), 3, 500, false);
    // Both animations start at 10000, and the tables give the time elapsed since then.
    clock.set(10000);
    looping.start(true);
    once.start(false);
    // At 500 ms a frame, 1500 ms is step 3: the looping texture wraps to frame 0, while the other
    // stays on its last frame, 2.
    const std::vector<std::pair<std::uint64_t, int>> loopTable = {{0, 0}, {499, 0}, {500, 1}, {1000, 2}, {1500, 0}};
    const std::vector<std::pair<std::uint64_t, int>> onceTable = {{0, 0}, {1000, 2}, {1500, 2}, {99999, 2}};
    for (auto [elapsed, frame] : loopTable) {
        clock.set(10000 + elapsed);
        EXPECT_EQ(shown(looping), 0x1000u + 0x10 * frame) << elapsed;
    }
    // The first loop left the clock at 11500 and this one takes it back to 10000. That works
    // because the frame is worked out from the clock at each call instead of being counted up.
    for (auto [elapsed, frame] : onceTable) {
        clock.set(10000 + elapsed);
        EXPECT_EQ(shown(once), 0x1000u + 0x10 * frame) << elapsed;
    }

    auto four = fixedFrames(4);
    zktextures::AnimatedTexture held(four.data(), 4, 100, false);
    // Stopped, so that only setFrame moves it.
    held.stop();
    // With true the number is an offset and wraps around: 0 - 1 gives 3, and then 3 + 2 = 5 gives
    // 1.
    held.setFrame(-1, true);
    EXPECT_EQ(held.currentFrame(), 3u);
    held.setFrame(2, true);
    EXPECT_EQ(held.currentFrame(), 1u);
    // With false the number is a frame index. Outside 0 to 3 the result here is the last frame,
    // for 7 as for -2, where wrapping -2 would give 2.
    held.setFrame(7, false);
    EXPECT_EQ(held.currentFrame(), 3u);
    held.setFrame(-2, false);
    EXPECT_EQ(held.currentFrame(), 3u);
    held.setFrame(1, false);
    EXPECT_EQ(shown(held), 0x1010u);
}

TEST(AnimatedTextureTest, SyncedTexturesShowTheSameFrameAndEmptyFramesBindNothing)
{
    texfix::FakeClock clock;
    auto frames = fixedFrames(5);
    clock.set(123456);
    zktextures::AnimatedTexture first(frames.data(), 5, 1000, true);
    // The second texture is made 2345 ms after the first. Counted from their creation, the two
    // would be more than two frames apart.
    clock.advance(2345);
    zktextures::AnimatedTexture second(frames.data(), 5, 1000, true);
    // 20 steps of 333 ms are 6660 ms, more than one full round of 5 x 1000 ms, so the wrap is
    // covered as well.
    for (int i = 0; i < 20; ++i) {
        clock.advance(333);
        EXPECT_EQ(first.currentFrame(), second.currentFrame());
    }

    std::vector<std::shared_ptr<zk::engine::Texture>> gaps = {frames[0], nullptr};
    zktextures::AnimatedTexture gap(gaps.data(), 2, 100, false);
    gap.stop();
    gap.setFrame(1, false);
    EXPECT_EQ(gap.get(), nullptr);
    // No frames or a zero frame time must not divide by zero.
    zktextures::AnimatedTexture empty(nullptr, 0, 0, false);
    EXPECT_EQ(empty.get(), nullptr);
}

// --- the texture manager -----------------------------------------------------

class TextureManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gives the test a cache folder of its own in place of the user's. The variable stays set
        // in the process after the test.
        setenv("XDG_CACHE_HOME", texfix::tempFolder("texcache").c_str(), 1);
        objectPath.setObjectPath("http://127.0.0.1:9/world/"); // never started: requests only queue
        // Both sRGB formats are needed for the manager to keep separate sRGB textures; a later
        // test takes one away.
        device.caps().set(zkdeviceinterface::DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8));
        device.caps().set(zkdeviceinterface::DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8));
    }
    // With nothing taking requests off the queue, this length only grows, and a difference between
    // two readings is the number of new requests.
    size_t requests() const { return objectPath.dispatchQueueSize(); }

    texfix::FakeClock clock;
    RecordingDevice device;
    ObjectPath objectPath;
};

TEST_F(TextureManagerTest, OneTexturePerNameAndFlagWhileHeld)
{
    FileTextureManager manager(&device, &objectPath);
    auto a = manager.get("wood.jpg", true, false);
    auto b = manager.get("wood.jpg", true, false);
    auto srgb = manager.get("wood.jpg", true, true);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, srgb);
    // One request for a and b together and one for the sRGB texture.
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(a->fileName(), "wood.jpg");

    // reset() forgets the cache: a held name gets a second texture.
    manager.reset();
    auto second = manager.get("wood.jpg", true, false);
    // The test still holds a, so the new texture cannot happen to get the same address.
    EXPECT_NE(second, a);
    EXPECT_EQ(requests(), 3u);

    auto infos = manager.getTextureInfos();
    // Only the texture made since the reset is reported, although a and srgb are still alive.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].fileName, "wood.jpg");
    // Holders other than the report: the test and the pending request.
    EXPECT_EQ(infos[0].references, 2);
}

TEST_F(TextureManagerTest, WithoutSRGBFormatsBothFlagsShareATexture)
{
    // Taking away one of the two formats is enough to give up separate sRGB textures.
    device.caps().set(zkdeviceinterface::DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8), false);
    FileTextureManager manager(&device, &objectPath);
    // Both results live until the comparison is done, so the first is still held when the second
    // is asked for.
    EXPECT_EQ(manager.get("x.png", true, true), manager.get("x.png", true, false));
}

TEST_F(TextureManagerTest, UpdatingTexturesRefreshAtTheShortestInterval)
{
    // Both orders, so that the shorter interval must win whether it is asked for first or second.
    for (auto intervals : {std::pair{10u, 30u}, std::pair{30u, 10u}}) {
        SCOPED_TRACE(intervals.first);
        // A new manager each round has no cam.jpg yet, but the queue is shared between rounds,
        // hence the count taken as a starting point.
        FileTextureManager manager(&device, &objectPath);
        const size_t before = requests();
        auto first = manager.getUpdatingTexture("cam.jpg", intervals.first, true);
        auto second = manager.getUpdatingTexture("cam.jpg", intervals.second, true);
        EXPECT_EQ(first, second);
        EXPECT_EQ(requests(), before + 1);
        // Intervals are in seconds and the clock in milliseconds: this is exactly the shorter one,
        // 10 s.
        clock.advance(10000);
        manager.updateUpdatingTextures();
        EXPECT_EQ(requests(), before + 1); // not yet: strictly greater than the interval
        clock.advance(1);
        manager.updateUpdatingTextures();
        EXPECT_EQ(requests(), before + 2);
        // The wait starts again at the last refresh, so another 10001 ms brings exactly one more
        // request.
        clock.advance(10001);
        manager.updateUpdatingTextures();
        EXPECT_EQ(requests(), before + 3);
    }
}

} // namespace
