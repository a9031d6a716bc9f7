// What the listener hears: OpenAL Soft's wave-file output records the mix,
// and the tests read it back.
#include "audio/FileStreams.h"
#include "audio/openal/Emitter.h"
#include "audio/openal/OpenALDevice.h"

#include "tests/audio/AudioTestSupport.h"

#include <AL/al.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace audiotest;
using zkaudio::IAudioDevice;
using zkaudio::IEmitter;

namespace {

constexpr int kOutputRate = 48000;
// A sample louder than this counts as heard (the sounds are far louder,
// silence is 0 with dithering off).
constexpr int kHeard = 1000;

std::filesystem::path* outputPath = nullptr;

const bool kConfigured = [] {
    const std::filesystem::path dir = makeTempDir("wave-out");
    outputPath = new std::filesystem::path(dir / "mix.wav");
    useOpenALSoft("wave", "[general]\nfrequency = " + std::to_string(kOutputRate) +
                              "\nchannels = stereo\nsample-type = int16\ndither = false\n"
                              "[wave]\nfile = " +
                              outputPath->string() + "\n");
    return true;
}();

using DevicePtr = std::unique_ptr<IAudioDevice, zkaudio::Deleter>;
using EmitterPtr = std::unique_ptr<IEmitter, zkaudio::Deleter>;

struct Mix {
    std::vector<int16_t> left, right;
};

// The frames the wave output wrote (its header is skipped by its size).
Mix readMix()
{
    const std::string bytes = readFile(*outputPath);
    Mix mix;
    const size_t header = 44;
    for (size_t i = header; i + 3 < bytes.size(); i += 4) {
        auto sample = [&](size_t at) {
            return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
        };
        mix.left.push_back(sample(i));
        mix.right.push_back(sample(i + 2));
    }
    return mix;
}

long heardFrames(const Mix& mix)
{
    long frames = 0;
    for (size_t i = 0; i < mix.left.size(); ++i) {
        if (std::abs(mix.left[i]) > kHeard || std::abs(mix.right[i]) > kHeard)
            ++frames;
    }
    return frames;
}

double rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

class WaveOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kConfigured);
        device_.reset(zkaudio::createDevice("openal"));
        ASSERT_TRUE(device_->initialize());
        // Listener at the origin looking down -z: +x is to the right.
        const float p[3] = {0, 0, 0}, v[3] = {0, 0, 0}, o[6] = {0, 0, -1, 0, 1, 0};
        device_->setListener(p, v, o);
    }

    // Updates the device in real time (the wave output mixes at the pace of
    // a sound card) until done() holds, then closes it so that the file is
    // complete.
    template <typename Done>
    Mix playUntil(Done done)
    {
        constexpr double kHungSeconds = 20.0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHungSeconds);
        while (std::chrono::steady_clock::now() < end) {
            device_->update();
            if (done())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(done()) << "not done in time";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        emitters_.clear();
        device_.reset();
        return readMix();
    }
    // Until `seconds` of output are mixed (not of wall time: a busy
    // machine's mixer falls behind).
    Mix playFor(double seconds)
    {
        const double from = mixedSeconds();
        EXPECT_GE(from, 0.0) << "no device clock";
        return playUntil([&] { return mixedSeconds() >= from + seconds; });
    }

    // A streaming emitter has played out: its sources exist and stay stopped.
    bool streamDone(IEmitter* emitter)
    {
        auto* e = static_cast<zkaudio::openal::Emitter*>(emitter);
        if (e->sourceCount() == 0)
            return false;
        ALint state = AL_PLAYING;
        alGetSourcei(e->sourceName(0), AL_SOURCE_STATE, &state);
        stoppedUpdates_ = state == AL_PLAYING ? 0 : stoppedUpdates_ + 1;
        return stoppedUpdates_ >= 3;
    }

    int stoppedUpdates_ = 0;

    DevicePtr device_;
    std::vector<EmitterPtr> emitters_;
};

TEST_F(WaveOutput, StaticSoundIsHeardForItsLength)
{
    const int frames = kOutputRate * 3 / 10; // 0.3 s
    const std::string samples = sine16(frames, 1, kOutputRate, 1000, 16000);
    zkaudio::IBuffer* buffer = device_->createStaticBuffer(samples.size(), samples.data(), zkaudio::Mono16,
                                                           kOutputRate);
    ASSERT_TRUE(buffer);
    emitters_.emplace_back(device_->createSource(buffer, true, false));
    ASSERT_TRUE(emitters_.back());
    Counters counters;
    emitters_.back()->setStoppedPlayingCallback(new CountingStoppedCallback(&counters));
    emitters_.back()->play(false);
    const Mix mix = playUntil([&] { return counters.stopped > 0; });
    emitters_.clear(); // its callback counts its release in counters
    const long heard = heardFrames(mix);
    // A sine is below the threshold near its zero crossings: most, not all.
    EXPECT_GT(heard, frames * 8 / 10);
    EXPECT_LE(heard, frames);
}

TEST_F(WaveOutput, StreamPlaysItsLastPartialBlock)
{
    // 1 s of mono 16-bit at 48 kHz = 2.5 blocks of 38400 bytes.
    const long bytes = 2L * kOutputRate;
    emitters_.emplace_back(device_->createSource(new PatternStream(nullptr, zkaudio::Mono16, kOutputRate, bytes)));
    IEmitter* emitter = emitters_.back().get();
    emitter->play(false);
    const Mix mix = playUntil([&] { return streamDone(emitter); });
    const long frames = bytes / 2;
    const long heard = heardFrames(mix);
    EXPECT_GE(heard, frames * 98 / 100) << "the tail of the stream was dropped";
    EXPECT_LE(heard, frames * 102 / 100);
}

TEST_F(WaveOutput, OggFileIsHeardToItsEnd)
{
    // 0.5 s of a loud sine: 1.25 blocks, so a quarter of it is the last,
    // partial block.
    const std::filesystem::path dir = makeTempDir("wave-ogg");
    const int frames = kOutputRate / 2;
    writeFile(dir / "tone.wav", pcmWav(1, kOutputRate, 16, sine16(frames, 1, kOutputRate, 1000, 16000)));
    const std::string ogg = (dir / "tone.ogg").string();
    ASSERT_TRUE(runTool({"oggenc", "-Q", "-o", ogg, (dir / "tone.wav").string()}));
    emitters_.emplace_back(device_->createSource(new zkaudio::VorbisFileStream(ogg.c_str(), false)));
    IEmitter* emitter = emitters_.back().get();
    emitter->play(false);
    const long heard = heardFrames(playUntil([&] { return streamDone(emitter); }));
    // A sine of amplitude 16000 is above the threshold 96 % of the time.
    EXPECT_GE(heard, frames * 90 / 100) << "the end of the file was not heard";
    EXPECT_LE(heard, frames);
}

TEST_F(WaveOutput, PlacedSoundIsHeardFromItsSide)
{
    const std::string samples = sine16(kOutputRate / 2, 1, kOutputRate, 500, 16000);
    zkaudio::IBuffer* buffer = device_->createStaticBuffer(samples.size(), samples.data(), zkaudio::Mono16,
                                                           kOutputRate);
    ASSERT_TRUE(buffer);
    emitters_.emplace_back(device_->createSource(buffer, true, true));
    IEmitter* emitter = emitters_.back().get();
    ASSERT_TRUE(emitter);
    emitter->setPositionSource(new FixedPositionSource(nullptr, -5, 0, 0)); // left of the listener
    emitter->setRadius(1000);
    emitter->play(true);
    const Mix mix = playFor(0.6);
    EXPECT_GT(rms(mix.left), 2.0 * rms(mix.right));
    EXPECT_GT(rms(mix.left), 1000.0);
}

} // namespace
