// Object sounds against a recording audio device: which buffers and
// streams a downloaded file becomes (stereo split for speakers, MP3 inside
// a zip decoded from the archive's entry), where a sound is heard (the
// object, its speakers, the fallbacks), channels shared through the world's
// sound manager, volume changes, sounds that end, and the order of requests
// whose downloads end out of order. Files come from the loopback HTTP server
// through the real object path; audio tasks run on the test's "frame".

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "objects/UserContext.h"
#include "objects/sounds/ObjectSound.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/objects/content/ContentTestSupport.h"

namespace {

using namespace zkobjects;
using content_test::ContentWorld;

// ---- a recording audio device ----

struct DeviceLog {
    // The live counts rise in the constructors and fall in release(), so a test sees a leak as a
    // number above zero without following pointers that may be gone.
    int buffersLive = 0;
    int emittersLive = 0;
    // Only ever rises: it counts the stream emitters made, not those still alive.
    int streamsMade = 0;
};

// Keeps the samples it was given so tests can look at them. A buffer is made with new and ends
// through release(), which has to be called exactly once by whoever owns it.
class FakeBuffer : public zkaudio::IBuffer {
public:
    FakeBuffer(DeviceLog* log, zkaudio::IAudioDevice* device, std::string bytes, zkaudio::AudioFormat format,
               unsigned int rate)
        : log_(log), device_(device), bytes(std::move(bytes)), format_(format), rate_(rate)
    {
        ++log_->buffersLive;
    }
    void release() override
    {
        --log_->buffersLive;
        // The temporary owner deletes the buffer when the function returns, so the count has to be
        // lowered before, and nothing may touch the object afterwards.
        std::unique_ptr<FakeBuffer> self(this);
    }
    zkaudio::IAudioDevice* audioDevice() const override { return device_; }
    unsigned int sampleRate() const override { return rate_; }
    zkaudio::AudioFormat format() const override { return format_; }

private:
    DeviceLog* log_;
    zkaudio::IAudioDevice* device_;

public:
    // Members are initialised in the order of their declaration, and this position matches the
    // constructor's list. It is public so that tests can compare lengths and samples.
    const std::string bytes;

private:
    zkaudio::AudioFormat format_;
    unsigned int rate_;
};

using SourcePtr = std::unique_ptr<zkaudio::IPositionSource, zkaudio::Deleter>;

// Stands in for a playing sound and records what it is told: sources, gain, radius and how often
// it was started. It owns its position sources, callback and stream, and its buffers only when
// ownsBuffers is set.
class FakeEmitter : public zkaudio::IEmitter {
public:
    FakeEmitter(DeviceLog* log, zkaudio::IAudioDevice* device) : log_(log), device_(device) { ++log_->emittersLive; }
    ~FakeEmitter() override
    {
        // Buffers are plain pointers, so they need this explicit release; the members held in
        // smart pointers go by themselves afterwards. An emitter made from a stream has no
        // buffers, and the loop does nothing.
        for (FakeBuffer* buffer : buffers)
            if (buffer && ownsBuffers)
                buffer->release();
    }
    void release() override
    {
        // The live count falls first, then the end of the function runs the destructor, which in
        // turn releases owned buffers.
        --log_->emittersLive;
        std::unique_ptr<FakeEmitter> self(this);
    }
    zkaudio::IAudioDevice* audioDevice() const override { return device_; }
    // A single source is the left one. Passing null for the right also clears a right source set
    // earlier.
    void setPositionSource(zkaudio::IPositionSource* source) override { setPositionSources(source, nullptr); }
    void setPositionSources(zkaudio::IPositionSource* l, zkaudio::IPositionSource* r) override
    {
        // reset() releases the source held before, so positions can be set again without a leak.
        // Null leaves that side empty.
        left.reset(l);
        right.reset(r);
    }
    void setStoppedPlayingCallback(zkaudio::IStoppedCallback* callback) override { stopped.reset(callback); }
    void setGain(double g) override { gain = g; }
    void setRadius(double r) override { radius = r; }
    // Counts the starts, which lets the channel test prove that a shared sound was started once,
    // and keeps the flag that tells a placed sound from a noise.
    void play(bool p) override
    {
        ++plays;
        positional = p;
    }
    // Does not report an end: a test that needs one calls the stopped callback itself.
    void stop() override {}

    // Where a source places the sound (NaN without one).
    static glm::vec3 where(const SourcePtr& source)
    {
        zkaudio::EmitterPositionSettings settings{};
        // NaN equals nothing, not even itself, so a comparison with any expected place fails when
        // there is no source. With zeros, a missing source would pass for one at the origin.
        settings.position[0] = settings.position[1] = settings.position[2] = NAN;
        if (source)
            source->getPositionSettings(&settings);
        return {settings.position[0], settings.position[1], settings.position[2]};
    }

    std::vector<FakeBuffer*> buffers;
    bool ownsBuffers = false;
    bool loop = false;
    std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> stream;
    SourcePtr left, right;
    std::unique_ptr<zkaudio::IStoppedCallback, zkaudio::Deleter> stopped;
    // Negative starting values tell a gain or radius that was never set from one that was set to
    // 0.
    double gain = -1.0;
    double radius = -1.0;
    int plays = 0;
    bool positional = false;

private:
    DeviceLog* log_;
    zkaudio::IAudioDevice* device_;
};

// Hands out emitters and buffers that log to it, so it has to outlive them all. Emitters belong to
// the caller; the device keeps only their addresses in the order they were made.
class FakeAudioDevice : public zkaudio::IAudioDevice {
public:
    // Nothing to free: the device is a plain member of the fixture and not made with new.
    void release() override {}
    bool initialize() override { return true; }
    zkaudio::IBuffer* createStaticBuffer(unsigned long size, const void* data, zkaudio::AudioFormat format,
                                         unsigned int rate) override
    {
        // Copies the samples, so the caller may drop its data right after the call. The size is
        // passed along because samples can contain zero bytes, which would end a C string early.
        return new FakeBuffer(&log, this, std::string(static_cast<const char*>(data), size), format, rate);
    }
    zkaudio::IEmitter* createSource(zkaudio::IBuffer* buffer, bool owns, bool loop) override
    {
        auto* emitter = new FakeEmitter(&log, this);
        // The cast holds because each buffer in these tests comes from this device's
        // createStaticBuffer.
        emitter->buffers = {static_cast<FakeBuffer*>(buffer)};
        emitter->ownsBuffers = owns;
        emitter->loop = loop;
        made.push_back(emitter);
        return emitter;
    }
    zkaudio::IEmitter* createSource(zkaudio::IBuffer* l, zkaudio::IBuffer* r, bool owns, bool loop) override
    {
        auto* emitter = new FakeEmitter(&log, this);
        // Left first, right second: the stereo test reads the channels by these indices.
        emitter->buffers = {static_cast<FakeBuffer*>(l), static_cast<FakeBuffer*>(r)};
        emitter->ownsBuffers = owns;
        emitter->loop = loop;
        made.push_back(emitter);
        return emitter;
    }
    zkaudio::IEmitter* createSource(zkaudio::IStreamSource* source) override
    {
        auto* emitter = new FakeEmitter(&log, this);
        // The emitter takes over the stream and frees it at its own end. Its list of buffers stays
        // empty, so tests of such sounds look at `stream` instead.
        emitter->stream.reset(source);
        ++log.streamsMade;
        made.push_back(emitter);
        return emitter;
    }
    void setListener(const float*, const float*, const float*) override {}
    void setGain(double) override {}
    void update() override {}

    DeviceLog log;
    // Every emitter made, in order (released ones dangle: compare only).
    std::vector<FakeEmitter*> made;
};

// ---- the fixture: sound files on the loopback server ----

std::string le16Samples(const std::vector<int16_t>& samples)
{
    // The cast to unsigned keeps the bit pattern of negative samples: -1000 becomes 64536, or
    // 0xFC18, and is stored as the bytes 18 FC.
    std::string out;
    for (int16_t s : samples)
        out += audiotest::le16(static_cast<uint16_t>(s));
    return out;
}

// Wires a real object path and sound manager to the recording device. Downloads end on other
// threads and queue audio tasks, which run only when a test lets them; tests therefore wait for a
// state before they check it.
class ObjectSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        content_test::isolateFromUser();
        files = content_test::makeFolder("sound-files");
        const std::string sounds = files + "/world/sounds";
        std::filesystem::create_directories(sounds);
        // Stereo 16-bit: left 1000, 1001, ...; right -1000, -1001, ...
        std::vector<int16_t> stereo;
        // 400 frames of two 16-bit samples are 1600 bytes, so each channel has 800 after the
        // split. The opposite signs show at the first sample which channel a buffer holds.
        for (int i = 0; i < 400; ++i) {
            stereo.push_back(static_cast<int16_t>(1000 + i));
            stereo.push_back(static_cast<int16_t>(-1000 - i));
        }
        audiotest::writeFile(sounds + "/stereo.wav", audiotest::pcmWav(2, 22050, 16, le16Samples(stereo)));
        audiotest::writeFile(sounds + "/mono8.wav", audiotest::pcmWav(1, 8000, 8, std::string(800, '\x90')));
        // Twice as long as mono8.wav, 1600 bytes against 800, so a test can tell by the buffer's
        // size which of the two is playing.
        audiotest::writeFile(sounds + "/other.wav", audiotest::pcmWav(1, 8000, 8, std::string(1600, '\x70')));
        audiotest::writeFile(sounds + "/broken.wav", "RIFF\x10\x00\x00\x00WAVEjunk");
        audiotest::writeFile(sounds + "/voice.txt", "not a sound");
        // An MP3 inside a zip, and the same MP3 as it is.
        const std::string wav = sounds + "/tone-source.wav";
        // 11025 samples at 22050 per second: half a second of tone, enough for the encoder to make
        // several MP3 frames.
        audiotest::writeFile(wav, audiotest::pcmWav(1, 22050, 16, audiotest::sine16(11025, 1, 22050, 440)));
        // Needs the lame encoder on the machine; without it the set-up of the whole suite fails
        // here.
        ASSERT_TRUE(audiotest::runTool({"lame", "--quiet", wav, sounds + "/tone.mp3"}));
        // The entry's ending is in capitals, so finding the MP3 must not depend on case.
        ASSERT_TRUE(
            objects_test::writeZip(sounds + "/zipped.zip", {{"Tone.MP3", audiotest::readFile(sounds + "/tone.mp3")}}));
        ASSERT_TRUE(
            objects_test::writeZip(sounds + "/wave.zip", {{"inner.wav", audiotest::readFile(sounds + "/mono8.wav")}}));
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
        world.setObjectPath(&objectPath);
        world.audioDevice = &device;
        world.soundManager = &manager;
    }
    void TearDown() override
    {
        // The order matters. With the path stopped, no download can queue more work; dropping the
        // objects then queues the release of their sounds; and the last two calls run what is left
        // while the world and the device still exist.
        objectPath.stop();
        objects.clear();
        world.runAudioTasks();
        world.runRenderTasks();
    }

    // Makes an object of owner 3 and keeps a reference in `objects`, so a test that wants it
    // destroyed has to clear that list as well as its own pointer. With a name, the object can be
    // found as a speaker.
    std::shared_ptr<StandardObject> object(const glm::dvec3& position, const std::string& name = "")
    {
        auto made = world.makeStandardObject();
        BaseObject::ObjectData data;
        made->getObjectData(&data);
        data.position = position;
        data.owner = 3;
        made->setObjectData(data);
        made->load(false);
        if (!name.empty()) {
            made->setName(name);
            // The same owner as in the record above: names are kept per user, so a speaker
            // registered under another user would not be found. The list is shared and may be
            // changed only under its mutex.
            zk::UserContext* context = world.getUserContext(3);
            ZKMutex::Lock lock(context->getNamedObjectsMutex());
            context->addNamedObject(name, made.get());
        }
        objects.push_back(made);
        return made;
    }

    // Volume 0.5 and radius 7 are easy to recognise on the emitter. The sound does not loop unless
    // a test asks for it.
    static SoundSettings sound(const std::string& name, bool positional = true)
    {
        SoundSettings s;
        s.name = name;
        s.objectPathName = true;
        s.positional = positional;
        s.volume = 0.5;
        s.radius = 7.0;
        return s;
    }

    // Every request answered and every sound task run: nothing is left that
    // could still change what plays.
    bool settle()
    {
        // Both counts are needed: a finished download leaves an audio task behind, so no request
        // in progress does not yet mean that nothing can change.
        return waitFor([&] { return objectPath.requestsInProgress() == 0 && world.pendingAudioTasks() == 0; });
    }
    bool waitFor(const std::function<bool()>& condition) { return content_test::waitFor(world, condition); }

    static inline std::string files;
    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
    // Members are destroyed in reverse order, so the device with its log goes last, after the
    // objects, the world and the manager that may still release emitters.
    FakeAudioDevice device;
    zkaudio::SoundManager manager;
    ContentWorld world;
    ObjectPath objectPath;
    std::vector<std::shared_ptr<StandardObject>> objects;
};

TEST_F(ObjectSoundTest, StereoWavIsSplitForPlacedSoundsAndKeptForNoise)
{
    auto placed = object({1, 2, 3});
    setObjectSound(*placed, sound("stereo.wav"));
    ASSERT_TRUE(waitFor([&] { return placed->soundSlot().playing(); }));
    FakeEmitter* split = device.made.back();
    ASSERT_EQ(split->buffers.size(), 2u);
    EXPECT_EQ(split->buffers[0]->format(), zkaudio::Mono16);
    EXPECT_EQ(split->buffers[0]->sampleRate(), 22050u);
    // 400 samples of 2 bytes each, half of the 1600 bytes in the file.
    ASSERT_EQ(split->buffers[0]->bytes.size(), 800u);
    // The samples are copied out because the bytes of a string need not be aligned for a 16-bit
    // read.
    int16_t first[2];
    std::memcpy(&first[0], split->buffers[0]->bytes.data(), 2);
    std::memcpy(&first[1], split->buffers[1]->bytes.data(), 2);
    EXPECT_EQ(first[0], 1000) << "left channel";
    EXPECT_EQ(first[1], -1000) << "right channel";
    EXPECT_TRUE(split->positional);
    EXPECT_DOUBLE_EQ(split->gain, 0.5);
    EXPECT_DOUBLE_EQ(split->radius, 7.0);
    const glm::vec3 at = FakeEmitter::where(split->left);
    EXPECT_EQ(at, glm::vec3(1, 2, 3)) << "heard at the object";
    // Two buffers do not imply two places: without speakers, one source at the object serves both
    // channels.
    EXPECT_FALSE(split->right);

    auto noisy = object({0, 0, 0});
    setObjectSound(*noisy, sound("stereo.wav", false));
    ASSERT_TRUE(waitFor([&] { return noisy->soundSlot().playing(); }));
    FakeEmitter* whole = device.made.back();
    // A noise keeps its channels together in one stereo buffer, since there is no place from which
    // left and right could be heard separately.
    ASSERT_EQ(whole->buffers.size(), 1u);
    EXPECT_EQ(whole->buffers[0]->format(), zkaudio::Stereo16);
    EXPECT_FALSE(whole->positional);
    EXPECT_FALSE(whole->left) << "a noise has no place";
}

TEST_F(ObjectSoundTest, SpeakersAndTheirFallbacks)
{
    // Both speakers have to be registered before the first sound starts and stay alive through all
    // the cases, as each case looks them up by name.
    auto left = object({-5, 0, 0}, "lspk");
    auto right = object({5, 0, 0}, "rspk");
    struct Case {
        const char* what;
        const char* leftName;
        const char* rightName;
        glm::vec3 leftAt;
        bool hasRight;
        glm::vec3 rightAt;
    };
    const Case cases[] = {
        {"both speakers", "lspk", "rspk", {-5, 0, 0}, true, {5, 0, 0}},
        {"left name alone: the object", "lspk", "", {1, 1, 1}, false, {}},
        {"right speaker only found: it is the left source", "nobody", "rspk", {5, 0, 0}, false, {}},
        {"neither found: the object", "nobody", "noone", {1, 1, 1}, false, {}},
    };
    // Each case gets a new object at (1, 1, 1), a place neither speaker has, so a fallback to the
    // object cannot be mistaken for a speaker.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto speaking = object({1, 1, 1});
        SoundSettings s = sound("mono8.wav");
        s.leftSpeaker = c.leftName;
        s.rightSpeaker = c.rightName;
        setObjectSound(*speaking, s);
        ASSERT_TRUE(waitFor([&] { return speaking->soundSlot().playing(); }));
        FakeEmitter* emitter = device.made.back();
        EXPECT_EQ(FakeEmitter::where(emitter->left), c.leftAt);
        EXPECT_EQ(emitter->right != nullptr, c.hasRight);
        // Cases without a right source leave rightAt at its default, which means nothing and is
        // not compared.
        if (c.hasRight) {
            EXPECT_EQ(FakeEmitter::where(emitter->right), c.rightAt);
        }
    }
}

TEST_F(ObjectSoundTest, ObjectsOfOneChannelShareOneEmitter)
{
    auto a = object({0, 0, 0});
    auto b = object({3, 0, 0});
    SoundSettings s = sound("mono8.wav");
    s.channel = "river";
    setObjectSound(*a, s);
    ASSERT_TRUE(waitFor([&] { return a->soundSlot().playing(); }));
    // Started only after the first sound plays, so the channel already exists and the second
    // object has to join it instead of opening it.
    setObjectSound(*b, s);
    ASSERT_TRUE(waitFor([&] { return b->soundSlot().playing(); }));
    EXPECT_EQ(device.made.size(), 2u) << "b's own emitter was made";
    EXPECT_EQ(device.log.emittersLive, 1) << "and released at once: one real emitter";
    EXPECT_EQ(device.made.front()->plays, 1) << "the shared sound started once";

    // A noise never joins a channel.
    auto c = object({0, 0, 0});
    SoundSettings noise = sound("mono8.wav", false);
    noise.channel = "river";
    setObjectSound(*c, noise);
    ASSERT_TRUE(waitFor([&] { return c->soundSlot().playing(); }));
    // One emitter for the river channel and one for the noise, although both name the same
    // channel.
    EXPECT_EQ(device.log.emittersLive, 2);

    // The shared sound goes when its objects do: once the last holder lets
    // go, which may be a loader thread still answering an object's model.
    objects.clear();
    // The list in the fixture and these pointers both hold the objects; they are destroyed only
    // when all of these are gone.
    a.reset();
    b.reset();
    c.reset();
    // Each round runs the audio tasks, which carry the releases queued by the objects, and gives
    // the manager an update so it can let go of the shared channel. One pass might come too early
    // if a loader thread still holds an object.
    EXPECT_TRUE(waitFor([&] {
        world.runAudioTasks();
        manager.update(glm::vec3(0.0f), 10.0);
        return device.log.emittersLive == 0;
    })) << device.log.emittersLive
        << " emitters live";
}

TEST_F(ObjectSoundTest, GainWhileLoadingIsDroppedAndLaterChangesPlayingSound)
{
    auto o = object({0, 0, 0});
    setObjectSound(*o, sound("mono8.wav"));
    // Set while the file is still on its way, when there is no emitter to take it. The value is
    // not remembered for later.
    setObjectSoundGain(*o, 0.9);
    ASSERT_TRUE(waitFor([&] { return o->soundSlot().playing(); }));
    FakeEmitter* emitter = device.made.back();
    EXPECT_DOUBLE_EQ(emitter->gain, 0.5) << "the sound starts at its own volume";
    setObjectSoundGain(*o, 0.2);
    // The change of volume travels through the audio queue and reaches the emitter only when the
    // tasks run.
    world.runAudioTasks();
    EXPECT_DOUBLE_EQ(emitter->gain, 0.2);
}

TEST_F(ObjectSoundTest, SoundThatEndsReleasesItsEmitter)
{
    auto o = object({0, 0, 0});
    setObjectSound(*o, sound("mono8.wav"));
    ASSERT_TRUE(waitFor([&] { return o->soundSlot().playing(); }));
    FakeEmitter* emitter = device.made.back();
    EXPECT_FALSE(emitter->loop);
    ASSERT_TRUE(emitter->stopped);
    // Calls the callback in the device's place, since the fake's update does nothing.
    emitter->stopped->soundStopped(); // as the device's update reports it
    EXPECT_FALSE(o->soundSlot().playing());
    // The emitter owns the callback that is running, so releasing it right there would destroy the
    // callback during its own call. The slot is already empty, while the release waits in the
    // queue.
    EXPECT_EQ(device.log.emittersLive, 1) << "released on the audio queue, not inside the device's update";
    world.runAudioTasks();
    EXPECT_EQ(device.log.emittersLive, 0);
    // The emitter was made as the owner of its buffer, so both go together.
    EXPECT_EQ(device.log.buffersLive, 0);
    // A change of volume after the end must find no emitter and must not reach the one just
    // released.
    setObjectSoundGain(*o, 0.3); // nothing to change
    world.runAudioTasks();
}

TEST_F(ObjectSoundTest, TheLastRequestWinsWhateverOrderDownloadsEnd)
{
    auto o = object({0, 0, 0});
    // Three requests in one go: their downloads end in any order.
    setObjectSound(*o, sound("other.wav"));
    setObjectSound(*o, sound("stereo.wav"));
    setObjectSound(*o, sound("mono8.wav"));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(o->soundSlot().playing());
    // Whichever of the three downloads came last, sounds of older requests must be dropped or
    // replaced, which leaves one emitter.
    EXPECT_EQ(device.log.emittersLive, 1);
    EXPECT_EQ(device.made.back()->buffers[0]->bytes.size(), 800u) << "mono8.wav, the last asked for";

    // An older sound whose file arrives after a newer one is dropped.
    setObjectSound(*o, sound("stereo.wav"));
    // The last argument keeps the wait from running audio tasks, so the finished download stays in
    // the queue and the order of the two tasks can be chosen by the test.
    ASSERT_TRUE(content_test::waitFor(
        world, [&] { return world.pendingAudioTasks() == 1; }, {}, false));
    setObjectSound(*o, sound("other.wav"));
    ASSERT_TRUE(content_test::waitFor(
        world, [&] { return world.pendingAudioTasks() == 2; }, {}, false));
    // Runs the task of other.wav before the older one of stereo.wav. The older task must notice
    // that a newer request exists and leave the playing sound alone.
    world.runAudioTasksNewestFirst();
    // One buffer rules out stereo.wav, which as a placed sound would be split into two.
    EXPECT_EQ(device.made.back()->buffers.size(), 1u) << "other.wav was made last";
    EXPECT_EQ(device.made.back()->buffers[0]->bytes.size(), 1600u);
    EXPECT_EQ(device.log.emittersLive, 1) << "stereo.wav's emitter is never made, or made and dropped";
    ASSERT_TRUE(o->soundSlot().playing());

    // A stop cancels a sound still on its way; a load stops the sound.
    setObjectSound(*o, sound("other.wav"));
    // The stop comes while the download is under way: it has to count as the newest request, or
    // the file would start to play on arrival.
    stopObjectSound(*o);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(o->soundSlot().playing());
    setObjectSound(*o, sound("mono8.wav"));
    ASSERT_TRUE(waitFor([&] { return o->soundSlot().playing(); }));
    // Loading the object stops its sound at once as far as the slot is concerned; the emitter goes
    // when the audio tasks run.
    o->load(false);
    EXPECT_FALSE(o->soundSlot().playing());
    world.runAudioTasks();
    EXPECT_EQ(device.log.emittersLive, 0);
}

TEST_F(ObjectSoundTest, ZippedMp3IsDecodedFromTheArchivesEntry)
{
    auto o = object({0, 0, 0});
    setObjectSound(*o, sound("zipped.zip"));
    ASSERT_TRUE(waitFor([&] { return o->soundSlot().playing(); }));
    FakeEmitter* emitter = device.made.back();
    ASSERT_TRUE(emitter->stream);
    // The extracted entry is gone before the sound can start, so a playing
    // sound leaves none in the cache...
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ObjectPath::getCachePath()))
        EXPECT_EQ(entry.path().filename().string().find("zipped.zip."), std::string::npos) << entry.path();
    // ...and its stream reads on from the file it opened.
    std::vector<char> pcm(8192);
    zkaudio::IStreamSource::Info info{};
    // Reading after the cache was searched shows that the stream does not need the extracted
    // entry's name any more. A positive result means that decoded bytes came back.
    EXPECT_GT(emitter->stream->read(pcm.data(), static_cast<long>(pcm.size()), &info), 0)
        << "MP3 frames, not zip bytes";
    // The tone was encoded from a 16-bit WAV with one channel, and the decoder gives back the same
    // layout.
    EXPECT_EQ(info.format, zkaudio::Mono16);

    auto wav = object({0, 0, 0});
    setObjectSound(*wav, sound("wave.zip"));
    ASSERT_TRUE(waitFor([&] { return wav->soundSlot().playing(); }));
    // The entry is a copy of mono8.wav, so its samples fill 800 bytes and go into a buffer, not a
    // stream.
    EXPECT_EQ(device.made.back()->buffers[0]->bytes.size(), 800u) << "a WAV entry plays from its samples";

    auto plain = object({0, 0, 0});
    setObjectSound(*plain, sound("tone.mp3"));
    ASSERT_TRUE(waitFor([&] { return plain->soundSlot().playing(); }));
    EXPECT_TRUE(device.made.back()->stream);
}

TEST_F(ObjectSoundTest, FilesThatAreNoSoundChangeNothing)
{
    auto o = object({0, 0, 0});
    setObjectSound(*o, sound("mono8.wav"));
    ASSERT_TRUE(waitFor([&] { return o->soundSlot().playing(); }));
    FakeEmitter* playing = device.made.back();
    // Three ways to fail: a WAV header without usable content, a file that is no sound by its
    // ending and text, and a file the server does not have.
    for (const char* name : {"broken.wav", "voice.txt", "missing.wav"}) {
        setObjectSound(*o, sound(name));
        // Settled after each name, so the outcome of one file is complete before the next request
        // replaces it.
        ASSERT_TRUE(settle()) << name;
    }
    // Each emitter is added to `made`, so an unchanged last entry proves that none was created.
    EXPECT_EQ(device.made.back(), playing) << "no emitter made";
    EXPECT_TRUE(o->soundSlot().playing()) << "the previous sound plays on";

    // Without an audio device nothing is made either.
    world.audioDevice = nullptr;
    setObjectSound(*o, sound("other.wav"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(device.made.back(), playing);
    // Put back so that the rest of the test and TearDown run with the device in place.
    world.audioDevice = &device;

    StandardObject loose(world.services());
    // An object on the stack has no shared owner, and the download would need one to keep it
    // alive; shared_from_this therefore throws before anything is requested.
    EXPECT_THROW(setObjectSound(loose, sound("mono8.wav")), std::bad_weak_ptr);
    EXPECT_THROW(setObjectSoundGain(loose, 1.0), std::bad_weak_ptr);
}

TEST_F(ObjectSoundTest, ActionTextPlaysThroughTheWorldsCommands)
{
    auto o = object({0, 0, 0});
    BaseObject::ObjectData data;
    o->getObjectData(&data);
    // The volume differs from the 0.5 used by sound(), so the gain checked below can only come
    // from the action text.
    data.action = "create sound wave.zip volume=0.25";
    o->setObjectData(data);
    // The object's own load (no model) ends on a loader thread by taking
    // its mesh away: the mesh given here must come after that.
    ASSERT_TRUE(settle());
    o->setMesh(std::make_unique<objects_test::RecordingMesh>());
    // The trigger is called by hand; the sound is then fetched like any other and has to be waited
    // for.
    o->handleActionTrigger("create", EventOrigin());
    ASSERT_TRUE(waitFor([&] { return o->soundSlot().playing(); }));
    FakeEmitter* emitter = device.made.back();
    EXPECT_EQ(emitter->buffers[0]->bytes.size(), 800u);
    EXPECT_TRUE(emitter->positional);
    EXPECT_DOUBLE_EQ(emitter->gain, 0.25);
}

TEST_F(ObjectSoundTest, ObjectThatGoesTakesItsSoundAlong)
{
    auto o = object({0, 0, 0});
    setObjectSound(*o, sound("mono8.wav"));
    ASSERT_TRUE(waitFor([&] { return o->soundSlot().playing(); }));
    // Clears the fixture's reference; the object is destroyed only when the test's own pointer
    // goes as well.
    objects.clear();
    o.reset();
    // The object's end only queues the release. Until the audio tasks run, the emitter is still
    // alive, so it must not depend on the object any more.
    EXPECT_EQ(device.log.emittersLive, 1) << "released on the audio queue";
    world.runAudioTasks();
    EXPECT_EQ(device.log.emittersLive, 0);
}

} // namespace
