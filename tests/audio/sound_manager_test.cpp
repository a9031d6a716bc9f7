// Shared sounds: nearest instance, fades and the sound manager's bookkeeping,
// against a recording emitter.
#include "audio/SoundManager.h"

#include "tests/audio/AudioTestSupport.h"

using namespace audiotest;
using zkaudio::EmitterPositionSettings;
using zkaudio::IEmitter;
using zkaudio::IPositionSource;
using zkaudio::SoundManager;

namespace {

using EmitterPtr = std::unique_ptr<IEmitter, zkaudio::Deleter>;

// Results live outside the emitter because it deletes itself on release, so a test can still read
// them afterwards. The -1 in gain and radius marks that no call has arrived yet, which is distinct
// from a gain of 0 set by a fade or a mute.
struct Record {
    int plays = 0;
    int releases = 0;
    double gain = -1;
    double radius = -1;
};

// Stands in for a device emitter; asks its position sources on demand.
class RecordingEmitter : public IEmitter {
public:
    explicit RecordingEmitter(Record* record) : record_(record) {}
    void release() override
    {
        // Must come before the delete, since record_ is a member and may not be read once the
        // object is gone.
        ++record_->releases;
        delete this;
    }
    zkaudio::IAudioDevice* audioDevice() const override { return nullptr; }
    void setPositionSource(IPositionSource* s) override { setPositionSources(s, nullptr); }
    void setPositionSources(IPositionSource* l, IPositionSource* r) override
    {
        // Takes ownership of both sources; the ones held before go to zkaudio::Deleter. Setting a
        // single source leaves the right one null.
        left_.reset(l);
        right_.reset(r);
    }
    void setStoppedPlayingCallback(zkaudio::IStoppedCallback* c) override { callback_.reset(c); }
    void setGain(double g) override { record_->gain = g; }
    void setRadius(double r) override { record_->radius = r; }
    void play(bool) override { ++record_->plays; }
    void stop() override {}

    // The source is asked at the time of the call, so the answer follows the manager's latest
    // update. Channel 0 is left and other values mean right. The chosen source is used without a
    // null check, so it must have been set.
    float x(int channel)
    {
        EmitterPositionSettings s{};
        (channel == 0 ? left_ : right_)->getPositionSettings(&s);
        return s.position[0];
    }

private:
    // Not owned. It has to outlive the emitter, as release() still writes to it.
    Record* record_;
    std::unique_ptr<IPositionSource, zkaudio::Deleter> left_, right_;
    std::unique_ptr<zkaudio::IStoppedCallback, zkaudio::Deleter> callback_;
};

class SharedSounds : public ::testing::Test {
protected:
    // A request whose creation function hands over a new recording emitter.
    EmitterPtr attach(const std::string& sound, const std::string& channel, float x, Record* record,
                      RecordingEmitter** real = nullptr, IPositionSource* right = nullptr)
    {
        // The creation function runs only when the manager needs a real emitter. A request that
        // joins an existing channel leaves record and *real untouched, so a test can pass a second
        // Record to see whether another emitter was used.
        return manager_.createOrAttachSharedSound(sound, channel, new FixedPositionSource(&counters_, x, 0, 0), right,
                                                  [&]() -> IEmitter* {
                                                      auto* e = new RecordingEmitter(record);
                                                      if (real)
                                                          *real = e;
                                                      return e;
                                                  });
    }

    // Declared before manager_ and so destroyed after it: sources released while the manager goes
    // away can still count themselves here.
    Counters counters_;
    SoundManager manager_;
};

TEST_F(SharedSounds, HeardAtTheNearestInstance)
{
    Record record;
    RecordingEmitter* real = nullptr;
    EmitterPtr a = attach("river.wav", "river", 10, &record, &real);
    Record unused;
    EmitterPtr b = attach("river.wav", "river", -10, &unused);
    ASSERT_TRUE(a && b && real);
    EXPECT_EQ(unused.releases, 0) << "no second emitter is made for the channel";

    struct Step {
        float listener;
        float heardAt;
    };
    // The midpoint between the instances is 0. At 0.5 the distances are 9.5 and 10.5, at -0.5 they
    // are swapped, so the change of side is pinned to within one unit.
    for (const Step& s : {Step{8, 10}, Step{0.5f, 10}, Step{-0.5f, -10}, Step{-30, -10}, Step{0, -10}}) {
        SCOPED_TRACE(s.listener);
        manager_.update(glm::vec3(s.listener, 0, 0), 0.0);
        // Equal distances (listener at 0): the later instance wins.
        EXPECT_EQ(real->x(0), s.heardAt);
        EXPECT_EQ(real->x(1), s.heardAt) << "right follows left when an instance has none";
    }
}

TEST_F(SharedSounds, LeftAndRightNearestChosenSeparately)
{
    Record record;
    RecordingEmitter* real = nullptr;
    // The nearest left source (1 against 50) belongs to a and the nearest right one (3 against
    // 100) to b, so the expected pair can't come from choosing one instance for both ears.
    EmitterPtr a = attach("s.wav", "c", 1, &record, &real, new FixedPositionSource(&counters_, 100, 0, 0));
    EmitterPtr b = attach("s.wav", "c", 50, &record, nullptr, new FixedPositionSource(&counters_, 3, 0, 0));
    manager_.update(glm::vec3(0, 0, 0), 0.0);
    EXPECT_EQ(real->x(0), 1.0f);
    EXPECT_EQ(real->x(1), 3.0f);
}

TEST_F(SharedSounds, ChannelPlaysTheSoundThatStartedIt)
{
    Record first, second;
    EmitterPtr a = attach("one.wav", "bells", 0, &first);
    // Joining goes by the channel, so the different sound name doesn't lead to a second emitter,
    // and b's play() below arrives at the emitter made for "one.wav".
    EmitterPtr b = attach("two.wav", "bells", 0, &second);
    ASSERT_TRUE(b);
    EXPECT_EQ(second.releases, 0);
    b->play(true);
    EXPECT_EQ(first.plays, 1) << "the third object hears the first file";
}

TEST_F(SharedSounds, PlayOnceStopNeverAndGainAndRadiusPassOn)
{
    Record record;
    EmitterPtr a = attach("s.wav", "c", 0, &record);
    EmitterPtr b = attach("s.wav", "c", 5, &record);
    // Both instances ask for play, but the shared emitter may be started only once; a second start
    // would show as plays == 2.
    a->play(true);
    b->play(true);
    b->stop();
    a->stop();
    EXPECT_EQ(record.plays, 1);
    a->setRadius(20);
    EXPECT_EQ(record.radius, 20);
    // No update has run, so no fade has begun and the volume arrives unscaled. Either instance may
    // set values for the shared emitter.
    b->setGain(0.3);
    EXPECT_DOUBLE_EQ(record.gain, 0.3);
    EXPECT_EQ(a->audioDevice(), nullptr);
}

TEST_F(SharedSounds, LastInstanceReleasesTheRealEmitter)
{
    Record record;
    EmitterPtr a = attach("s.wav", "c", 0, &record);
    EmitterPtr b = attach("s.wav", "c", 0, &record);
    // One instance is still attached, so the real emitter has to survive this reset and go with
    // the next one.
    a.reset();
    EXPECT_EQ(record.releases, 0);
    b.reset();
    EXPECT_EQ(record.releases, 1);
    EXPECT_EQ(counters_.positionSourcesReleased, 2) << "instances release their own sources";

    // Asked again before the next update: a new shared sound.
    Record again;
    // The first emitter is already released, so this request must create a new one and not join
    // the state left over from a and b, although sound and channel are equal.
    EmitterPtr c = attach("s.wav", "c", 0, &again);
    c->play(true);
    EXPECT_EQ(again.plays, 1);
    manager_.update(glm::vec3(0, 0, 0), 0.0);
    // Releasing c frees its emitter at once. The update that follows must not release it again,
    // hence the count of exactly 1.
    c.reset();
    manager_.update(glm::vec3(0, 0, 0), 0.1); // the invalid item goes
    EXPECT_EQ(again.releases, 1);
}

TEST_F(SharedSounds, NullCreationAddsNothing)
{
    // Kept as a raw pointer because ownership depends on the outcome: the manager takes the source
    // only if it returns an emitter, so after the empty result the test has to release it itself.
    auto* source = new FixedPositionSource(&counters_, 0, 0, 0);
    EmitterPtr none = manager_.createOrAttachSharedSound("s.wav", "", source, nullptr, [] { return nullptr; });
    EXPECT_FALSE(none);
    EXPECT_EQ(counters_.positionSourcesReleased, 0) << "an empty result leaves the sources with the caller";
    source->release();
    Record record;
    EmitterPtr made = attach("s.wav", "", 0, &record);
    EXPECT_TRUE(made);
    // A creation function that returns null does no harm here, because the channel already has its
    // emitter and needs no new one.
    EmitterPtr joined = manager_.createOrAttachSharedSound("s.wav", "", new FixedPositionSource(&counters_, 0, 0, 0),
                                                           nullptr, [] { return nullptr; });
    EXPECT_TRUE(joined) << "joins the existing shared sound of the channel";
}

// Two channels playing the same file: only the nearer is heard, with fades
// of one second; the object's own volume is kept under the fade.
TEST_F(SharedSounds, SameFileOnTwoChannelsFadesToTheNearer)
{
    Record near, far;
    EmitterPtr a = attach("hum.wav", "lamp1", 0, &near);
    EmitterPtr b = attach("hum.wav", "lamp2", 100, &far);
    a->setGain(0.5);
    b->setGain(0.8);

    struct Step {
        float listener;
        double time;
        double nearGain;
        double farGain;
    };
    // The rows build on each other, so their order matters. The gain is the volume times the fade:
    // at 4.5 near is 0.5 * 0.5 = 0.25 and far 0.8 * 0.5 = 0.4. Reversing at 4.75 starts from fades
    // 0.25 and 0.75 and again takes a full second: half way, at 5.25, near is at 0.25 + 0.75 / 2 =
    // 0.625, giving 0.3125, and far at 0.375, giving 0.3.
    const Step steps[] = {
        {0, 0.0, 0.5, 0.8},                            // fades start at the next update
        {0, 0.5, 0.5, 0.4},                            // half way: far at 0.5 of its volume
        {0, 1.0, 0.5, 0.0},                            // settled
        {0, 3.0, 0.5, 0.0},     {100, 4.0, 0.5, 0.0},  // the listener moved: fades swap from here
        {100, 4.5, 0.25, 0.4},  {0, 4.75, 0.125, 0.6}, // back again: the fades reverse from the gains reached
        {0, 5.25, 0.3125, 0.3}, {0, 5.75, 0.5, 0.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        manager_.update(glm::vec3(s.listener, 0, 0), s.time);
        EXPECT_NEAR(near.gain, s.nearGain, 1e-6);
        EXPECT_NEAR(far.gain, s.farGain, 1e-6);
    }
    // A volume change while faded out stays silent, and comes back at that volume.
    b->setGain(0.6);
    EXPECT_NEAR(far.gain, 0.0, 1e-6);
    // Two updates are needed: this one only turns the fades round, and the one at 7.5 is past
    // their one second, so far is back at its full 0.6.
    manager_.update(glm::vec3(100, 0, 0), 6.0);
    manager_.update(glm::vec3(100, 0, 0), 7.5);
    EXPECT_NEAR(far.gain, 0.6, 1e-6);
}

// Muting silences the shared sound whatever its fade; unmuting brings back
// the object's own volume under the fade, not full volume.
TEST(MultiEmitterState, MuteKeepsVolumeAndFade)
{
    Record record;
    // The state is used without a manager, so nothing but the steps below starts a fade or a mute.
    zkaudio::MultiEmitterState state{EmitterPtr(new RecordingEmitter(&record))};
    EmitterPtr instance = state.addInstance(new FixedPositionSource(nullptr, 0, 0, 0), nullptr);
    instance->setGain(0.4);
    struct Step {
        const char* what;
        double time; // < 0: no update
        double gain;
    };
    // "update" matches no branch on purpose: the loop below runs the update for steps with a time
    // of 0 or more.
    auto act = [&](const std::string& what) {
        if (what == "mute")
            state.mute();
        else if (what == "unmute")
            state.unmute();
        else if (what == "fade out")
            state.fadeOut();
        else if (what == "volume 0.8")
            instance->setGain(0.8);
    };
    // The fade runs on under the mute: half a second after the update at 0.0 it stands at 0.5, so
    // unmuting gives the new volume 0.8 * 0.5 = 0.4. The last unmute comes after the fade has
    // ended and must not undo it, so the gain stays 0.
    const Step steps[] = {
        {"mute", -1, 0.0},       {"unmute", -1, 0.4},  {"update", 0.0, 0.4}, {"fade out", -1, 0.4},
        {"mute", -1, 0.0},       {"update", 0.5, 0.0}, // muted through the fade
        {"volume 0.8", -1, 0.0}, {"unmute", -1, 0.4},  {"update", 1.0, 0.0}, {"unmute", -1, 0.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        act(s.what);
        if (s.time >= 0)
            state.update(0, 0, 0, s.time);
        EXPECT_NEAR(record.gain, s.gain, 1e-6);
    }
}

TEST_F(SharedSounds, DifferentFilesBothPlayAtFullGain)
{
    Record one, two;
    EmitterPtr a = attach("a.wav", "c1", 0, &one);
    EmitterPtr b = attach("b.wav", "c2", 100, &two);
    a->setGain(1.0);
    b->setGain(1.0);
    // The times run past the one second a fade takes, so a wrongly started fade of the sound 100
    // units away would have reached 0 by the end.
    for (double t : {0.0, 1.0, 2.0})
        manager_.update(glm::vec3(0, 0, 0), t);
    EXPECT_EQ(one.gain, 1.0);
    EXPECT_EQ(two.gain, 1.0);
}

TEST_F(SharedSounds, EqualDistancesFadeInTheFirstItem)
{
    Record x, y;
    // Attached first but with the channel that sorts later. Both are 10 units away, so the result
    // shows that the sort order breaks the tie and not the order of attaching.
    EmitterPtr b = attach("same.wav", "b-channel", 10, &y);
    EmitterPtr a = attach("same.wav", "a-channel", -10, &x);
    a->setGain(1.0);
    b->setGain(1.0);
    manager_.update(glm::vec3(0, 0, 0), 0.0);
    manager_.update(glm::vec3(0, 0, 0), 2.0);
    EXPECT_EQ(x.gain, 1.0) << "\"a-channel\" sorts first";
    EXPECT_EQ(y.gain, 0.0);
}

TEST(SoundManagerOrder, BySoundThenChannelThenState)
{
    auto item = [](const char* sound, const char* channel) {
        return SoundManager::Item{sound, channel, std::make_unique<zkaudio::MultiEmitterState>(nullptr)};
    };
    // The channels alone would give the opposite answer, so this shows that the sound is compared
    // first.
    EXPECT_TRUE(SoundManager::compare(item("a", "z"), item("b", "a")));
    EXPECT_TRUE(SoundManager::compare(item("ab", "z"), item("abc", "a"))); // a prefix first
    EXPECT_TRUE(SoundManager::compare(item("a", "c"), item("a", "d")));
    // As signed chars the two would swap: 0x80 would be -128 and come before 127.
    EXPECT_TRUE(SoundManager::compare(item("\x7f", ""), item("\x80", ""))); // bytewise, unsigned
    // One object is compared with itself because two calls of item() would hold two different
    // states. An ordering must answer false here, or sorted containers and algorithms break.
    const SoundManager::Item same = item("a", "c");
    EXPECT_FALSE(SoundManager::compare(same, same));
}

TEST(SoundManagerLifetime, ManagerGoingFirstLeavesInstancesHarmless)
{
    Record record;
    // Declared outside the block so that it outlives the manager.
    EmitterPtr instance;
    {
        SoundManager manager;
        instance = manager.createOrAttachSharedSound("s.wav", "c", nullptr, nullptr,
                                                     [&] { return new RecordingEmitter(&record); });
    }
    EXPECT_EQ(record.releases, 1);
    // The real emitter has deleted itself by now, so forwarding this call would use freed memory.
    // The instance has to drop it, which leaves plays at 0.
    instance->play(true);
    instance->setGain(0.2);
    EXPECT_EQ(record.plays, 0);
}

} // namespace
