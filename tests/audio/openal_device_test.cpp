// The OpenAL device, its buffers and emitters on OpenAL Soft's null output.
#include "audio/FileStreams.h"
#include "audio/SoundManager.h"
#include "audio/openal/AlError.h"
#include "audio/openal/Emitter.h"
#include "audio/openal/OpenALDevice.h"

#include "tests/audio/AudioTestSupport.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

using namespace audiotest;
using zkaudio::IAudioDevice;
using zkaudio::IBuffer;
using zkaudio::IEmitter;
using zkaudio::openal::Emitter;
using zkaudio::openal::OpenALDevice;

namespace {

// Goes into the OpenAL Soft configuration as the source limit and is also the number of emitters
// the voice test expects to get before a refusal, so both follow this one value. A test that holds
// more than six sources at once would see createSource fail.
constexpr int kVoices = 6;

// Before any OpenAL call of this program: null output, few voices.
const bool kConfigured = [] {
    // Runs while the program's globals are initialised, so the settings are in place before the
    // first test opens a device. SetUp asserts the resulting flag.
    useOpenALSoft("null", "[general]\nsources = " + std::to_string(kVoices) + "\n");
    return true;
}();

using DevicePtr = std::unique_ptr<IAudioDevice, zkaudio::Deleter>;
using EmitterPtr = std::unique_ptr<IEmitter, zkaudio::Deleter>;

// Updates the device every few milliseconds until done() or a generous timeout.
template <typename Done>
bool pumpUntil(IAudioDevice* device, Done done, double seconds = 10.0)
{
    // The steady clock keeps the timeout right when the system time is changed during a run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The update comes before the check, so done() sees what this very update changed, and at
        // least one update runs before a success is reported.
        device->update();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached only on timeout. Callers that wait for an event must check the result, or a hang
    // would pass as a success.
    return false;
}

void pumpFor(IAudioDevice* device, double seconds)
{
    // The predicate is never true, so the loop always runs for the whole time and the false it
    // returns means nothing here.
    pumpUntil(
        device, [] { return false; }, seconds);
}

float sourceFloat(const IEmitter* emitter, int index, ALenum what)
{
    // Starts as NaN, which equals nothing: if OpenAL refuses the query and leaves the value alone,
    // every comparison on it fails instead of matching a plausible number.
    float value = std::numeric_limits<float>::quiet_NaN();
    alGetSourcef(static_cast<const Emitter*>(emitter)->sourceName(index), what, &value);
    return value;
}

int sourceInt(const IEmitter* emitter, int index, ALenum what)
{
    // Starts at -1, so that a refused query cannot pass for AL_FALSE, which is 0, or for a source
    // state.
    ALint value = -1;
    alGetSourcei(static_cast<const Emitter*>(emitter)->sourceName(index), what, &value);
    return value;
}

int sourceCount(const IEmitter* emitter)
{
    // The cast is unchecked, here and in the two helpers above: the emitter has to be one that the
    // OpenAL device itself made, not a shared instance handed out by SoundManager.
    return static_cast<const Emitter*>(emitter)->sourceCount();
}

// Gives each test a freshly initialised device. Emitters held in a test's local variables go
// before the fixture does, so they are released while the device still exists, unless the test
// resets device_ itself.
class OpenALDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kConfigured);
        device_.reset(zkaudio::createDevice("openal"));
        ASSERT_TRUE(device_);
        // The tests query OpenAL directly with alGet calls, which work only with a current
        // context. A successful initialize() leaves one, so a failure here has to end the test at
        // once.
        ASSERT_TRUE(device_->initialize());
    }

    IBuffer* monoBuffer(int frames = 500, unsigned int rate = 22050)
    {
        // The default 500 frames at 22050 Hz last about 23 ms, so a sound that does not loop ends
        // within a few rounds of pumpUntil, which sleeps 5 ms in each.
        const std::string samples = sine16(frames, 1, rate, 440);
        return device_->createStaticBuffer(samples.size(), samples.data(), zkaudio::Mono16, rate);
    }

    // A one-buffer emitter that owns its buffer.
    EmitterPtr staticEmitter(bool loop = false, int frames = 500)
    {
        IBuffer* buffer = monoBuffer(frames);
        EXPECT_TRUE(buffer);
        // The second argument hands the buffer to the emitter, but only on success. After a
        // refusal it still belongs to the caller, so it is released here or it would leak.
        IEmitter* emitter = device_->createSource(buffer, true, loop);
        if (!emitter)
            buffer->release();
        // May hold null when no voice was free, so tests assert the pointer before using it.
        return EmitterPtr(emitter);
    }

    // Declared before device_ and therefore destroyed after it: whatever the device lets go of in
    // its destructor can still count its release here.
    Counters counters_;
    DevicePtr device_;
};

TEST(CreateDevice, OnlyTheExactNameOpenal)
{
    struct Case {
        const char* name;
        bool device;
    };
    for (const Case& c :
         {Case{"openal", true}, Case{"OpenAL", false}, Case{"", false}, Case{"openal ", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        DevicePtr device(zkaudio::createDevice(c.name));
        EXPECT_EQ(device != nullptr, c.device);
    }
    // A device that was never initialised is destroyed cleanly.
    DevicePtr device(zkaudio::createDevice("openal"));
    // The device made just above is still alive, so this also shows that creating one without
    // initialize() makes no context current.
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST(AlErrors, NamesOfEveryCode)
{
    struct Case {
        int code;
        const char* text;
    };
    // 0x1234 is none of OpenAL's error codes and must end in the fallback text.
    for (const Case& c :
         {Case{AL_INVALID_NAME, "AL_INVALID_NAME"}, Case{AL_INVALID_ENUM, "AL_INVALID_ENUM"},
          Case{AL_INVALID_VALUE, "AL_INVALID_VALUE"}, Case{AL_INVALID_OPERATION, "AL_INVALID_OPERATION"},
          Case{AL_OUT_OF_MEMORY, "AL_OUT_OF_MEMORY"}, Case{0x1234, "unknown openAL error type"}}) {
        try {
            zkaudio::openal::reportAlError(c.code);
            // Reached only when reportAlError returns normally. Without it, a code that throws
            // nothing would pass unnoticed, since the text is compared only in the handler.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
}

TEST_F(OpenALDeviceTest, InitializeSetsListenerAndDistanceModel)
{
    float position[3] = {};
    alGetListenerfv(AL_POSITION, position);
    EXPECT_EQ(position[2], 1.0f);
    float orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    // OpenAL lists the direction of view first and the up vector second: here the listener looks
    // along +z with +y up.
    const float expected[6] = {0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(orientation[i], expected[i]);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
    EXPECT_FLOAT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 34.33f);

    const float p[3] = {1, 2, 3}, v[3] = {0, 0, 0}, o[6] = {0, 0, -1, 0, 1, 0};
    device_->setListener(p, v, o);
    alGetListenerfv(AL_POSITION, position);
    EXPECT_EQ(position[1], 2.0f);

    // Each test makes its own device, so a destroyed one must not leave its context current for
    // the next.
    device_.reset();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST_F(OpenALDeviceTest, MasterGainMultipliesEmitterGain)
{
    EmitterPtr a = staticEmitter();
    EmitterPtr b = staticEmitter();
    ASSERT_TRUE(a && b);
    // Set while the master gain is still untouched, so the source shows the plain 0.4. The later
    // calls must combine with this stored value and not replace it.
    b->setGain(0.4);
    EXPECT_FLOAT_EQ(sourceFloat(b.get(), 0, AL_GAIN), 0.4f);
    // Has to reach emitters that already exist: a, at its default gain of 1, goes to 1 * 0.5 = 0.5
    // and b to 0.4 * 0.5 = 0.2.
    device_->setGain(0.5);
    EXPECT_FLOAT_EQ(sourceFloat(a.get(), 0, AL_GAIN), 0.5f);
    EXPECT_FLOAT_EQ(sourceFloat(b.get(), 0, AL_GAIN), 0.2f);
    device_->setGain(0.0); // sound off
    EXPECT_FLOAT_EQ(sourceFloat(a.get(), 0, AL_GAIN), 0.0f);
    EmitterPtr later = staticEmitter();
    ASSERT_TRUE(later);
    EXPECT_FLOAT_EQ(sourceFloat(later.get(), 0, AL_GAIN), 0.0f) << "a new sound is silent while sound is off";
}

// Records the order in which the device asks position sources.
class OrderSource : public zkaudio::IPositionSource {
public:
    // The vector is borrowed, not owned, so it must outlive the emitter that holds this source.
    // The tests declare it before their emitters for that reason.
    OrderSource(std::vector<int>* order, int id) : order_(order), id_(id) {}
    void release() override { delete this; }
    // Leaves the settings as they came, because only the fact and the order of the call matter to
    // these tests.
    void getPositionSettings(zkaudio::EmitterPositionSettings*) override { order_->push_back(id_); }

private:
    std::vector<int>* order_;
    int id_;
};

TEST_F(OpenALDeviceTest, DestroyedEmitterLeavesUpdateOrderOfOthers)
{
    std::vector<int> order;
    std::vector<EmitterPtr> emitters;
    for (int id = 1; id <= 3; ++id) {
        // Looping keeps the 23 ms sounds from ending before the updates that are checked below.
        emitters.push_back(staticEmitter(true));
        ASSERT_TRUE(emitters.back());
        emitters.back()->setPositionSource(new OrderSource(&order, id));
        emitters.back()->play(true);
    }
    // Drops whatever was recorded during the setup, so that the comparison covers exactly one
    // update.
    order.clear();
    device_->update();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    emitters[1].reset();
    order.clear();
    device_->update();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST_F(OpenALDeviceTest, StaticSoundReportsStoppedOnceAndLoopingNever)
{
    // The counters outlive the emitters, whose callbacks count their release.
    Counters onceCount, loopCount;
    EmitterPtr once = staticEmitter(false);
    EmitterPtr looping = staticEmitter(true);
    ASSERT_TRUE(once && looping);
    once->setStoppedPlayingCallback(new CountingStoppedCallback(&onceCount));
    looping->setStoppedPlayingCallback(new CountingStoppedCallback(&loopCount));
    once->play(false);
    looping->play(false);
    EXPECT_TRUE(pumpUntil(device_.get(), [&] { return onceCount.stopped > 0; }));
    // Some forty further updates at 5 ms each, enough to catch a stop that is reported again on
    // every update and not just once.
    pumpFor(device_.get(), 0.2);
    EXPECT_EQ(onceCount.stopped, 1);
    EXPECT_EQ(loopCount.stopped, 0);
    EXPECT_EQ(sourceInt(looping.get(), 0, AL_SOURCE_STATE), AL_PLAYING);

    // stop() is reported at the next update, once per start.
    looping->stop();
    device_->update();
    device_->update();
    EXPECT_EQ(loopCount.stopped, 1);
    // Starting the same emitter again must arm the report again, so the count goes from 1 to 2.
    once->play(false);
    EXPECT_TRUE(pumpUntil(device_.get(), [&] { return onceCount.stopped == 2; }));
}

TEST_F(OpenALDeviceTest, RadiusAppliesOnlyToPlacedSounds)
{
    EmitterPtr placed = staticEmitter(true);
    EmitterPtr plain = staticEmitter(true);
    ASSERT_TRUE(placed && plain);
    EXPECT_FLOAT_EQ(sourceFloat(placed.get(), 0, AL_REFERENCE_DISTANCE), 500.0f);
    EXPECT_FLOAT_EQ(sourceFloat(placed.get(), 0, AL_MAX_DISTANCE), 1000.0f);
    placed->play(true);
    plain->play(false);
    placed->setRadius(200);
    plain->setRadius(200);
    // The radius becomes the maximum distance and half of it the reference distance: 200 gives 100
    // and 200, just as the untouched values 500 and 1000 match a radius of 1000.
    EXPECT_FLOAT_EQ(sourceFloat(placed.get(), 0, AL_REFERENCE_DISTANCE), 100.0f);
    EXPECT_FLOAT_EQ(sourceFloat(placed.get(), 0, AL_MAX_DISTANCE), 200.0f);
    // The same setRadius call leaves a sound that was started without a position at its old
    // distances. Such a sound is relative to the listener, as the next check shows.
    EXPECT_FLOAT_EQ(sourceFloat(plain.get(), 0, AL_MAX_DISTANCE), 1000.0f);
    EXPECT_EQ(sourceInt(plain.get(), 0, AL_SOURCE_RELATIVE), AL_TRUE);
    plain->play(true); // the stored radius arrives with positional play
    EXPECT_FLOAT_EQ(sourceFloat(plain.get(), 0, AL_MAX_DISTANCE), 200.0f);
    EXPECT_EQ(sourceInt(plain.get(), 0, AL_SOURCE_RELATIVE), AL_FALSE);
    // A zero radius must still fade to silence: OpenAL leaves a sound whose
    // maximum distance equals its reference distance at full volume.
    placed->setRadius(0.0);
    EXPECT_GT(sourceFloat(placed.get(), 0, AL_MAX_DISTANCE), sourceFloat(placed.get(), 0, AL_REFERENCE_DISTANCE));
}

TEST_F(OpenALDeviceTest, TwoBufferEmitterWithOnePositionSourcePlaysBothThere)
{
    IBuffer* left = monoBuffer();
    IBuffer* right = monoBuffer();
    EmitterPtr emitter(device_->createSource(left, right, true, true));
    ASSERT_TRUE(emitter);
    ASSERT_EQ(sourceCount(emitter.get()), 2);
    emitter->setPositionSource(new FixedPositionSource(&counters_, 3, 4, 5));
    emitter->play(true);
    device_->update();
    for (int i = 0; i < 2; ++i) {
        float p[3] = {};
        // Fills all three coordinates at once. Both sources must report the one point, because a
        // single position source serves the left and the right channel alike.
        alGetSourcefv(static_cast<Emitter*>(emitter.get())->sourceName(i), AL_POSITION, p);
        EXPECT_EQ(p[0], 3.0f);
        EXPECT_EQ(p[2], 5.0f);
    }
    // Two sources placed separately.
    emitter->setPositionSources(new FixedPositionSource(&counters_, -1, 0, 0),
                                new FixedPositionSource(&counters_, 1, 0, 0));
    device_->update();
    float p[3] = {};
    alGetSourcefv(static_cast<Emitter*>(emitter.get())->sourceName(1), AL_POSITION, p);
    // The second source follows the second position source, so x is 1 here; -1 would mean that
    // both still follow the first.
    EXPECT_EQ(p[0], 1.0f);

    // One mono buffer on both channels: fine when the caller keeps it, refused
    // when the emitter would own (and so free) it twice.
    IBuffer* both = monoBuffer();
    ASSERT_TRUE(both);
    // The refusal leaves the buffer with the caller, which is why it can be used again on the next
    // line.
    EXPECT_EQ(device_->createSource(both, both, true, false), nullptr);
    EmitterPtr shared(device_->createSource(both, both, false, false));
    ASSERT_TRUE(shared);
    EXPECT_EQ(sourceCount(shared.get()), 2);
    // The emitter goes first: OpenAL refuses to delete a buffer that is still attached to a
    // source.
    shared.reset();
    both->release();
}

TEST_F(OpenALDeviceTest, EmitterOwnsAndReleasesSourcesAndCallbacks)
{
    EmitterPtr emitter = staticEmitter();
    ASSERT_TRUE(emitter);
    emitter->setPositionSources(new FixedPositionSource(&counters_, 0, 0, 0),
                                new FixedPositionSource(&counters_, 0, 0, 0));
    emitter->setPositionSource(new FixedPositionSource(&counters_, 0, 0, 0));
    // A single position source replaces the pair, so both members of the pair are released at once
    // and one source remains held, which accounts for the third release after the reset.
    EXPECT_EQ(counters_.positionSourcesReleased, 2);
    emitter->setStoppedPlayingCallback(new CountingStoppedCallback(&counters_));
    emitter->setStoppedPlayingCallback(new CountingStoppedCallback(&counters_));
    EXPECT_EQ(counters_.callbacksReleased, 1);
    emitter.reset();
    EXPECT_EQ(counters_.positionSourcesReleased, 3);
    EXPECT_EQ(counters_.callbacksReleased, 2);
}

TEST_F(OpenALDeviceTest, WithoutFreeVoiceCreationFailsAndBufferStaysCallers)
{
    std::vector<EmitterPtr> held;
    IBuffer* refused = nullptr;
    // The bound of 100 only ends the loop should the voice limit not work. Normally the seventh
    // request is refused, as each one-buffer emitter takes one source.
    for (int i = 0; i < 100 && !refused; ++i) {
        IBuffer* buffer = monoBuffer();
        ASSERT_TRUE(buffer);
        IEmitter* emitter = device_->createSource(buffer, true, false);
        if (emitter)
            held.emplace_back(emitter);
        else
            refused = buffer;
    }
    ASSERT_TRUE(refused) << "the voice limit was never reached";
    EXPECT_EQ(held.size(), static_cast<size_t>(kVoices));
    refused->release(); // still the caller's: no double free under ASan

    // A stream without a voice stays silent and lets its stream go.
    EmitterPtr stream(device_->createSource(new PatternStream(&counters_, zkaudio::Mono16, 48000, 4000)));
    for (int i = 0; i < 5; ++i)
        device_->update();
    EXPECT_EQ(sourceCount(stream.get()), 0);
    EXPECT_EQ(counters_.streamsReleased, 1);

    // Destroying one emitter must give its voice back, or the next creation would fail as the
    // seventh did.
    held.pop_back();
    EXPECT_TRUE(staticEmitter());
}

TEST_F(OpenALDeviceTest, BadSamplesAndOpenALErrorsNeverEscape)
{
    // A 16-bit file of odd length: the partial frame is cut off.
    const std::string odd = sine16(500, 1, 22050, 440) + "x";
    IBuffer* buffer = device_->createStaticBuffer(odd.size(), odd.data(), zkaudio::Mono16, 22050);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->format(), zkaudio::Mono16);
    buffer->release();

    struct Case {
        const char* name;
        unsigned long size;
        // An int and not the enum type, so that the table can hold the value 7 and cast it only at
        // the call.
        int format;
        unsigned int rate;
    };
    // None of the sizes goes beyond the 1001 bytes of the string used as data. One byte is less
    // than a 2-byte mono frame and three are less than a 4-byte stereo frame, so no whole frame is
    // left after cutting.
    for (const Case& c : {Case{"less than a frame", 1, zkaudio::Mono16, 22050},
                          Case{"less than a stereo frame", 3, zkaudio::Stereo16, 22050},
                          Case{"unknown format", 100, 7, 22050}, Case{"rate 0", 100, zkaudio::Mono8, 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_->createStaticBuffer(c.size, odd.data(), static_cast<zkaudio::AudioFormat>(c.format), c.rate),
                  nullptr);
    }
    EXPECT_EQ(device_->createSource(nullptr, true, false), nullptr);

    // OpenAL refuses these values; nothing is thrown and later calls work.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bad[6] = {nan, nan, nan, nan, nan, nan};
    EXPECT_NO_THROW(device_->setListener(bad, bad, bad));
    Counters stopped; // outlives the emitter, whose callback counts its release
    EmitterPtr emitter = staticEmitter(true);
    ASSERT_TRUE(emitter);
    EXPECT_NO_THROW(emitter->setGain(-1.0));
    EXPECT_FLOAT_EQ(sourceFloat(emitter.get(), 0, AL_GAIN), 0.0f);
    // Radii OpenAL would refuse are ignored, so the sound still plays.
    EXPECT_NO_THROW(emitter->setRadius(nan));
    // Positional play is the moment when a stored radius reaches the source, so a NaN that had
    // been kept would show up here and not in setRadius.
    emitter->play(true);
    EXPECT_NO_THROW(emitter->setRadius(-5.0));
    EXPECT_FLOAT_EQ(sourceFloat(emitter.get(), 0, AL_MAX_DISTANCE), 1000.0f);
    EXPECT_EQ(sourceInt(emitter.get(), 0, AL_SOURCE_STATE), AL_PLAYING);

    // A position source that places the sound at NaN: the device drops the
    // sound (and says it stopped) instead of throwing out of update().
    emitter->setStoppedPlayingCallback(new CountingStoppedCallback(&stopped));
    emitter->setPositionSource(new FixedPositionSource(nullptr, nan, 0, 0));
    EXPECT_NO_THROW(device_->update());
    // A second update after the failure: the dropped sound must not report its stop again, so the
    // count stays at 1.
    EXPECT_NO_THROW(device_->update());
    EXPECT_EQ(stopped.stopped, 1);
    // OpenAL holds an error until it is read, so one left over here would be blamed on some later,
    // unrelated call.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_TRUE(staticEmitter());
}

TEST_F(OpenALDeviceTest, StreamSourcesAndBlockSizes)
{
    struct Case {
        const char* name;
        zkaudio::AudioFormat format;
        bool positional;
        long bytes;
        int sources;
        int bufferBytes; // the first queued buffer
        int bufferChannels;
    };
    // A block is 38400 bytes. Placed stereo needs one mono source per channel, so each buffer gets
    // 19200. Of 10003 stereo bytes, the last 3 make no whole 4-byte frame; the remaining 10000
    // split into 5000 per channel.
    const Case cases[] = {
        {"positional stereo", zkaudio::Stereo16, true, 200000, 2, 19200, 1},
        {"plain stereo", zkaudio::Stereo16, false, 200000, 1, 38400, 2},
        {"positional mono", zkaudio::Mono16, true, 200000, 1, 38400, 1},
        {"shorter than a block", zkaudio::Mono16, false, 10000, 1, 10000, 1},
        {"short stereo, odd length", zkaudio::Stereo16, true, 10003, 2, 5000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmitterPtr emitter(device_->createSource(new PatternStream(&counters_, c.format, 48000, c.bytes)));
        emitter->play(c.positional);
        // The sources of a stream appear during updates and not at creation, because their number
        // depends on the format the stream delivers. The queries below need at least one.
        ASSERT_TRUE(pumpUntil(
            device_.get(), [&] { return sourceCount(emitter.get()) > 0; }, 5.0));
        EXPECT_EQ(sourceCount(emitter.get()), c.sources);
        // The first block goes into the emitter's first buffer(s).
        const ALuint buffer = static_cast<zkaudio::openal::StreamingEmitter*>(emitter.get())->bufferName(0);
        ALint size = 0, channels = 0;
        alGetBufferi(buffer, AL_SIZE, &size);
        alGetBufferi(buffer, AL_CHANNELS, &channels);
        EXPECT_EQ(size, c.bufferBytes);
        EXPECT_EQ(channels, c.bufferChannels);
    }
}

TEST_F(OpenALDeviceTest, StreamThatOnlyFailsIsGivenUp)
{
    auto* stream = new PatternStream(&counters_, zkaudio::Mono16, 48000, 100000);
    stream->failAlways = true;
    EmitterPtr emitter(device_->createSource(stream));
    emitter->play(false);
    // No pause between the updates: the emitter has to give up because the reads keep failing, not
    // because time passes.
    for (int i = 0; i < 100; ++i)
        device_->update();
    EXPECT_EQ(counters_.streamsReleased, 1);
    EXPECT_EQ(sourceCount(emitter.get()), 0);
}

TEST_F(OpenALDeviceTest, LoopingStreamKeepsPlaying)
{
    // 9600 bytes of 16-bit mono are 4800 frames, or 0.1 s at 48 kHz, so the stream must start over
    // several times while the test pumps.
    auto* stream = new PatternStream(&counters_, zkaudio::Mono16, 48000, 9600, 4096, true);
    EmitterPtr emitter(device_->createSource(stream));
    emitter->play(false);
    pumpFor(device_.get(), 0.6); // six times the stream's length
    EXPECT_EQ(counters_.streamsReleased, 0);
    EXPECT_EQ(sourceInt(emitter.get(), 0, AL_SOURCE_STATE), AL_PLAYING);
    // stop() pauses only until the next update: the stream still delivers.
    emitter->stop();
    device_->update();
    EXPECT_EQ(sourceInt(emitter.get(), 0, AL_SOURCE_STATE), AL_PLAYING);
}

// A stream made of parts in different formats, as a damaged or spliced file
// decodes; no read crosses from one part into the next.
class SplicedStream : public zkaudio::IStreamSource {
public:
    struct Part {
        zkaudio::AudioFormat format;
        uint32_t rate;
        long bytes;
    };
    SplicedStream(Counters* counters, std::vector<Part> parts) : counters_(counters), parts_(std::move(parts)) {}
    void release() override
    {
        ++counters_->streamsReleased;
        delete this;
    }
    long read(char* buffer, long size, Info* info) override
    {
        // A loop and not a single test, so that empty parts are skipped too. Returning 0 between
        // two parts would tell the reader that the stream has ended.
        while (part_ < parts_.size() && at_ == parts_[part_].bytes) {
            ++part_;
            at_ = 0;
        }
        if (part_ == parts_.size())
            return 0;
        const Part& part = parts_[part_];
        // The smallest of the request, the chunk and the rest of the part, so a read never writes
        // past the buffer and never mixes two formats. With 50000 bytes in a part, the thirteenth
        // read of a full chunk's size gives only the last 848.
        const long n = std::min({size, kChunk, part.bytes - at_});
        std::memset(buffer, part_ % 2 == 0 ? 0x20 : 0x60, static_cast<size_t>(n));
        at_ += n;
        // Set on every read that delivers bytes, as the format belongs to exactly those bytes and
        // may differ on the next call.
        info->format = part.format;
        info->sampleRate = part.rate;
        return n;
    }

private:
    // Far below a block of 38400 bytes, so the emitter needs ten reads to fill one and cannot rely
    // on a read giving all it asked for.
    static constexpr long kChunk = 4096;
    Counters* counters_;
    std::vector<Part> parts_;
    size_t part_ = 0;
    long at_ = 0;
};

// Hands on what a real stream gives, and counts its release.
class CountedStream : public zkaudio::IStreamSource {
public:
    // Takes ownership of the wrapped stream, which is released together with this object. The
    // counters are borrowed and must outlive it.
    CountedStream(Counters* counters, zkaudio::IStreamSource* stream) : counters_(counters), stream_(stream) {}
    void release() override
    {
        ++counters_->streamsReleased;
        delete this;
    }
    long read(char* buffer, long size, Info* info) override { return stream_->read(buffer, size, info); }

private:
    Counters* counters_;
    std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> stream_;
};

// What one OpenAL buffer was filled with.
struct BufferFill {
    int channels;
    int bits;
    int rate;
    int bytes;
    // Gives the order that std::set needs and, being defaulted, also the equality used to compare
    // whole sets.
    auto operator<=>(const BufferFill&) const = default;
};

// GoogleTest finds this function by its name and argument type, so a mismatch prints readable
// fills.
void PrintTo(const BufferFill& fill, std::ostream* out)
{
    *out << "{" << fill.channels << " ch, " << fill.bits << " bits, " << fill.rate << " Hz, " << fill.bytes << " B}";
}

// Plays a streaming emitter until its stream has ended and its sources have
// stopped, looking at its buffers after every update: each fill is seen, as a
// buffer is filled again only after it played. Nothing may be reported on
// standard error.
std::set<BufferFill> playToTheEnd(IAudioDevice* device, IEmitter* emitter, const Counters& counters)
{
    auto* streaming = static_cast<zkaudio::openal::StreamingEmitter*>(emitter);
    std::set<BufferFill> fills;
    auto look = [&] {
        for (int i = 0; i < zkaudio::openal::StreamingEmitter::kBufferCount; ++i) {
            BufferFill fill{};
            const ALuint buffer = streaming->bufferName(static_cast<size_t>(i));
            alGetBufferi(buffer, AL_CHANNELS, &fill.channels);
            alGetBufferi(buffer, AL_BITS, &fill.bits);
            alGetBufferi(buffer, AL_FREQUENCY, &fill.rate);
            alGetBufferi(buffer, AL_SIZE, &fill.bytes);
            // A buffer that has not been filled yet has size 0 and is left out. Equal fills fall
            // together in the set, so it tells which kinds occurred and not how often.
            if (fill.bytes > 0)
                fills.insert(fill);
        }
    };
    // Sources of the old format may stop while a block of the next one
    // still waits for the next update to make its own.
    auto ended = [&] {
        // Without the last condition, an emitter that has no sources at the moment would count as
        // finished, because the loop below would find none playing.
        if (counters.streamsReleased == 0 || !streaming->allQueued() || sourceCount(emitter) == 0)
            return false;
        for (int i = 0; i < sourceCount(emitter); ++i) {
            if (sourceInt(emitter, i, AL_SOURCE_STATE) == AL_PLAYING)
                return false;
        }
        return true;
    };
    testing::internal::CaptureStderr();
    const bool done = pumpUntil(device, [&] {
        // Looks before asking for the end, so that fills made by the final update are not missed.
        look();
        return ended();
    });
    // Ends the capture whether or not the stream finished. Only one capture can be active at a
    // time, and the next call starts its own.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done) << "the stream did not play to its end";
    EXPECT_EQ(errors, "");
    return fills;
}

// A stream that changes format plays on: each block holds one format, and
// the sources are made anew for the new one once the old has played out.
TEST_F(OpenALDeviceTest, StreamChangingFormatNeverQueuesMixedBlocks)
{
    using Part = SplicedStream::Part;
    struct Case {
        const char* name;
        bool positional;
        std::vector<Part> parts;
        std::set<BufferFill> fills;
        // The count for the last part's format: two only where placed stereo ends the stream,
        // since each channel then has its own source.
        int sourcesAtTheEnd;
    };
    // The fills follow from cutting each part into blocks on its own: 50000 bytes give 38400 and
    // 11600, and 60000 give 38400 and 21600. Placed stereo halves them, so 21600 becomes 10800 per
    // channel. The 20001 bytes of 8-bit stereo lose the one that makes no whole frame.
    const Case cases[] = {
        {"mono 44100 then stereo 22050",
         false,
         {{zkaudio::Mono16, 44100, 50000}, {zkaudio::Stereo16, 22050, 60000}},
         {{1, 16, 44100, 38400}, {1, 16, 44100, 11600}, {2, 16, 22050, 38400}, {2, 16, 22050, 21600}},
         1},
        {"placed: mono then stereo",
         true,
         {{zkaudio::Mono16, 44100, 50000}, {zkaudio::Stereo16, 22050, 60000}},
         {{1, 16, 44100, 38400}, {1, 16, 44100, 11600}, {1, 16, 22050, 19200}, {1, 16, 22050, 10800}},
         2},
        {"placed: stereo then mono",
         true,
         {{zkaudio::Stereo16, 48000, 50000}, {zkaudio::Mono16, 48000, 30000}},
         {{1, 16, 48000, 19200}, {1, 16, 48000, 5800}, {1, 16, 48000, 30000}},
         1},
        {"rate only",
         false,
         {{zkaudio::Mono16, 44100, 50000}, {zkaudio::Mono16, 22050, 30000}},
         {{1, 16, 44100, 38400}, {1, 16, 44100, 11600}, {1, 16, 22050, 30000}},
         1},
        {"8 bits with a stray byte, then 16 bits",
         false,
         {{zkaudio::Stereo8, 22050, 20001}, {zkaudio::Mono16, 22050, 20000}},
         {{2, 8, 22050, 20000}, {1, 16, 22050, 20000}},
         1},
        {"there and back",
         false,
         {{zkaudio::Mono16, 44100, 10000}, {zkaudio::Stereo16, 44100, 12000}, {zkaudio::Mono16, 44100, 14000}},
         {{1, 16, 44100, 10000}, {2, 16, 44100, 12000}, {1, 16, 44100, 14000}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counters counters;
        EmitterPtr emitter(device_->createSource(new SplicedStream(&counters, c.parts)));
        emitter->play(c.positional);
        EXPECT_EQ(playToTheEnd(device_.get(), emitter.get(), counters), c.fills);
        EXPECT_EQ(sourceCount(emitter.get()), c.sourcesAtTheEnd);
    }
}

// The same through the real MP3 stream: a file spliced from a mono 44.1 kHz
// and a stereo 22.05 kHz part plays both, the first exactly as it decodes alone.
TEST_F(OpenALDeviceTest, SplicedMp3PlaysThroughItsFormatChange)
{
    const std::filesystem::path dir = makeTempDir("splice-play");
    const SplicedMp3 files = makeSplicedMp3(dir, "splice", {1, 44100, 1.0}, {2, 22050, 1.0});
    long firstBytes = 0;
    {
        // Decodes the first part by itself to learn its length in bytes, which depends on the MP3
        // encoding and so is measured, not written down as a number.
        std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> alone(
            new zkaudio::MpgFileStream(files.first.c_str(), false));
        std::vector<char> buffer(zkaudio::openal::StreamingEmitter::kBlockBytes);
        zkaudio::IStreamSource::Info info{};
        for (long n; (n = alone->read(buffer.data(), static_cast<long>(buffer.size()), &info)) > 0;)
            firstBytes += n;
    }
    const auto block = static_cast<long>(zkaudio::openal::StreamingEmitter::kBlockBytes);
    // A remainder of 0 would put an empty fill into the expected set, which playToTheEnd never
    // records. As an example, 88200 bytes would leave 88200 - 2 * 38400 = 11400.
    ASSERT_GT(firstBytes % block, 0);
    const std::set<BufferFill> firstFills = {{1, 16, 44100, static_cast<int>(block)},
                                             {1, 16, 44100, static_cast<int>(firstBytes % block)}};

    Counters counters;
    EmitterPtr emitter(
        device_->createSource(new CountedStream(&counters, new zkaudio::MpgFileStream(files.both.c_str(), false))));
    emitter->play(false);
    // Holds the fills of both parts at first. The loop below takes out those of the first part,
    // and erase returns 1 only if the fill was really there.
    std::set<BufferFill> secondFills = playToTheEnd(device_.get(), emitter.get(), counters);
    for (const BufferFill& fill : firstFills)
        EXPECT_EQ(secondFills.erase(fill), 1u) << "first part not played as it is";
    // With nothing left, the loop below would check nothing and the test would pass without the
    // second part ever having played.
    ASSERT_FALSE(secondFills.empty());
    for (const BufferFill& fill : secondFills) {
        EXPECT_EQ(fill.channels, 2);
        EXPECT_EQ(fill.rate, 22050);
    }
}

// A stopped callback that releases another emitter of the device while the
// device walks its list.
class ReleasingCallback : public zkaudio::IStoppedCallback {
public:
    // Points at the test's own smart pointer, so the reset in soundStopped also sets that pointer
    // to null, which is how the test learns that the callback ran.
    explicit ReleasingCallback(EmitterPtr* victim) : victim_(victim) {}
    void release() override { delete this; }
    void soundStopped() override { victim_->reset(); }

private:
    EmitterPtr* victim_;
};

TEST_F(OpenALDeviceTest, CallbackReleasingAnotherEmitterDuringUpdate)
{
    std::vector<int> order;
    EmitterPtr first = staticEmitter(false);
    EmitterPtr second = staticEmitter(true);
    EmitterPtr third = staticEmitter(true);
    ASSERT_TRUE(first && second && third);
    // The victim comes right after the emitter whose callback releases it, so the device's list
    // shrinks just ahead of the position the walk has reached.
    first->setStoppedPlayingCallback(new ReleasingCallback(&second));
    third->setPositionSource(new OrderSource(&order, 3));
    third->play(true);
    first->play(false);
    ASSERT_TRUE(pumpUntil(device_.get(), [&] { return !second; }));
    order.clear();
    device_->update();
    // The third emitter, created after the released one, must still be asked exactly once in the
    // next update.
    EXPECT_EQ(order, (std::vector<int>{3}));
}

TEST_F(OpenALDeviceTest, DeviceDestroyedBeforeItsEmittersAndBuffers)
{
    EmitterPtr emitter = staticEmitter(true);
    EmitterPtr stream(device_->createSource(new PatternStream(&counters_, zkaudio::Mono16, 48000, 100000)));
    IBuffer* loose = monoBuffer();
    ASSERT_TRUE(emitter && loose);
    emitter->play(false);
    pumpFor(device_.get(), 0.05);
    // From here on the emitters and the loose buffer outlive their device. The calls below have to
    // get by without it, and each object must still be releasable.
    device_.reset();
    EXPECT_EQ(emitter->audioDevice(), nullptr);
    emitter->setGain(0.5);
    emitter->play(true);
    emitter.reset();
    stream.reset();
    loose->release();
    // Exactly one release: the stream must be neither leaked nor let go twice, once with the
    // device and once with its emitter.
    EXPECT_EQ(counters_.streamsReleased, 1);
}

TEST_F(OpenALDeviceTest, SharedSoundIsPlacedAtTheNearestInstance)
{
    zkaudio::SoundManager manager;
    // Gives up the smart pointer's ownership, since the shared sound takes the emitter over
    // through the factory function passed below.
    IEmitter* real = staticEmitter(true).release();
    ASSERT_TRUE(real);
    auto* near = new FixedPositionSource(nullptr, 10, 0, 0);
    EmitterPtr a = manager.createOrAttachSharedSound("s.wav", "river", near, nullptr, [&] { return real; });
    // This factory returns null, so the second instance can only work by attaching to the emitter
    // that the first one brought in under the same names.
    EmitterPtr b = manager.createOrAttachSharedSound("s.wav", "river", new FixedPositionSource(nullptr, -10, 0, 0),
                                                     nullptr, [] { return nullptr; });
    ASSERT_TRUE(a && b);
    a->play(true);
    auto position = [&] {
        float p[3] = {};
        alGetSourcefv(static_cast<Emitter*>(real)->sourceName(0), AL_POSITION, p);
        return p[0];
    };
    // The manager picks the position and the device then writes it to the source, so the two
    // updates must run in this order. From x = 8 the instance at 10 is 2 away and the one at -10
    // is 18 away.
    manager.update(glm::vec3(8, 0, 0), 0.0);
    device_->update();
    EXPECT_EQ(position(), 10.0f);
    // From x = -1 the distances are 11 and 9, so the sound moves to the second instance, although
    // only the first was told to play.
    manager.update(glm::vec3(-1, 0, 0), 0.1); // past the midpoint
    device_->update();
    EXPECT_EQ(position(), -10.0f);
    a.reset();
    b.reset(); // the last instance releases the real emitter
}

} // namespace
