// Object sounds as the listener hears them: OpenAL Soft's wave-file output
// records the mix while an object's sound plays, its object moves out of
// the sound's radius and back, and the recording is read back in windows
// of time. Also an MP3 inside a zip archive, streamed and heard.
//
// The windows are read off the device's clock (samples mixed so far), not
// the wall clock: the wave output's mixer thread renders late, in bursts,
// when the machine is busy, so the sample at a wall-clock second may have
// been mixed with what was set a second later.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/SoundManager.h"
#include "objects/sounds/ObjectSound.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/objects/content/ContentTestSupport.h"

namespace {

using namespace zkobjects;
using Clock = std::chrono::steady_clock;

constexpr int kOutputRate = 48000;
constexpr double kLoud = 1000.0; // RMS of a sound heard at full volume is far above
constexpr double kQuiet = 30.0;  // silence is 0 with dithering off
constexpr double kPhaseSeconds = 1.0;
// A change reaches the mix at the next update of the output, and a moving
// source's gain glides to its new value: each phase is measured without
// this much at either end.
constexpr double kSettleSeconds = 0.25;

std::filesystem::path* mixPath = nullptr;

// Before the program's first OpenAL call.
const bool kConfigured = [] {
    const std::filesystem::path dir = audiotest::makeTempDir("object-sound-wave");
    mixPath = new std::filesystem::path(dir / "mix.wav");
    audiotest::useOpenALSoft("wave", "[general]\nfrequency = " + std::to_string(kOutputRate) +
                                         "\nchannels = stereo\nsample-type = int16\ndither = false\n"
                                         "[wave]\nfile = " +
                                         mixPath->string() + "\n");
    return true;
}();

// The RMS of both channels over [from, to) seconds of the recording.
double rmsBetween(const std::string& bytes, double from, double to)
{
    const std::size_t header = 44;
    const auto frame = [](double seconds) { return static_cast<std::size_t>(seconds * kOutputRate); };
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t f = frame(from); f < frame(to); ++f) {
        const std::size_t at = header + f * 4;
        if (at + 3 >= bytes.size())
            break;
        for (std::size_t c = 0; c < 2; ++c) {
            const auto s = static_cast<int16_t>(static_cast<uint8_t>(bytes[at + 2 * c]) |
                                                (static_cast<uint8_t>(bytes[at + 2 * c + 1]) << 8));
            sum += static_cast<double>(s) * s;
            ++count;
        }
    }
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

class ObjectSoundWaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kConfigured);
        content_test::isolateFromUser();
        files = content_test::makeFolder("wave-files");
        const std::string sounds = files + "/world/sounds";
        std::filesystem::create_directories(sounds);
        audiotest::writeFile(sounds + "/tone.wav",
                             audiotest::pcmWav(1, 22050, 16, audiotest::sine16(22050, 1, 22050, 500, 16000)));
        const std::string mp3 = sounds + "/tone.mp3";
        ASSERT_TRUE(audiotest::runTool({"lame", "--quiet", sounds + "/tone.wav", mp3}));
        ASSERT_TRUE(objects_test::writeZip(sounds + "/song.zip", {{"song.mp3", audiotest::readFile(mp3)}}));
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = files;
        server = std::make_unique<quelora::test::HttpTestServer>(options);
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server->running());
        objectPath.setObjectPath(server->url("/files/world/"));
        objectPath.start();
        device.reset(zkaudio::createDevice("openal"));
        ASSERT_TRUE(device && device->initialize());
        opened = Clock::now();
        ASSERT_GE(audiotest::mixedSeconds(), 0.0) << "no device clock";
        const float at[3] = {0, 0, 0}, still[3] = {0, 0, 0}, facing[6] = {0, 0, -1, 0, 1, 0};
        device->setListener(at, still, facing);
        world.setObjectPath(&objectPath);
        world.audioDevice = device.get();
        world.soundManager = &manager;
        object = world.makeStandardObject();
        BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.position = {1, 0, 0};
        object->setObjectData(data);
        object->load(false);
    }
    void TearDown() override { objectPath.stop(); }

    // One frame as the world runs it: audio tasks, the scene's update of
    // the object, the device.
    void frame()
    {
        world.runAudioTasks();
        object->update();
        manager.update(glm::vec3(0.0f), secondsSinceOpen());
        device->update();
    }
    double secondsSinceOpen() const { return std::chrono::duration<double>(Clock::now() - opened).count(); }
    // Frames, at a frame rate's pace, until `seconds` more of output are
    // mixed; returns the span of the recording they cover.
    std::pair<double, double> play(double seconds)
    {
        const double from = audiotest::mixedSeconds();
        while (audiotest::mixedSeconds() < from + seconds) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {from, audiotest::mixedSeconds()};
    }
    // Ends the sound and the output, so that the recording is complete.
    std::string recording()
    {
        stopObjectSound(*object);
        object.reset();
        world.runAudioTasks();
        manager.update(glm::vec3(0.0f), secondsSinceOpen() + 10.0);
        device.reset();
        return audiotest::readFile(*mixPath);
    }

    static inline std::string files;
    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
    content_test::ContentWorld world;
    ObjectPath objectPath;
    zkaudio::SoundManager manager;
    std::unique_ptr<zkaudio::IAudioDevice, zkaudio::Deleter> device;
    Clock::time_point opened;
    std::shared_ptr<StandardObject> object;
};

TEST_F(ObjectSoundWaveTest, HeardInRangeSilentOutOfItHeardAgainOnReturn)
{
    SoundSettings settings;
    settings.name = "tone.wav";
    settings.objectPathName = true;
    settings.positional = true;
    settings.loop = true;
    settings.volume = 1.0;
    settings.radius = 5.0;
    setObjectSound(*object, settings);
    ASSERT_TRUE(content_test::waitFor(
        world, [&] { return object->soundSlot().playing(); }, [&] { frame(); }));

    const auto near = play(kPhaseSeconds);
    object->setPosition({100, 0, 0}); // far beyond the radius
    const auto far = play(kPhaseSeconds);
    object->setPosition({0, 0, -1});
    const auto back = play(kPhaseSeconds);
    const std::string mix = recording();

    const auto rms = [&](std::pair<double, double> span) {
        return rmsBetween(mix, span.first + kSettleSeconds, span.second - kSettleSeconds);
    };
    const double heard = rms(near);
    const double gone = rms(far);
    const double again = rms(back);
    EXPECT_GT(heard, kLoud) << "in range";
    EXPECT_LT(gone, kQuiet) << "out of range";
    EXPECT_GT(again, kLoud) << "back in range";
}

TEST_F(ObjectSoundWaveTest, ZippedMp3IsHeard)
{
    SoundSettings settings;
    settings.name = "song.zip";
    settings.objectPathName = true;
    settings.positional = false;
    settings.loop = true;
    settings.volume = 1.0;
    setObjectSound(*object, settings);
    ASSERT_TRUE(content_test::waitFor(
        world, [&] { return object->soundSlot().playing(); }, [&] { frame(); }));
    const auto span = play(kPhaseSeconds);
    const std::string mix = recording();
    EXPECT_GT(rmsBetween(mix, span.first + kSettleSeconds, span.second - kSettleSeconds), kLoud);
}

} // namespace
