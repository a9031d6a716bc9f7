// The texture animation commands on a standard object: which images and
// masks a series asks for, where it goes on the model, and the "adone"
// trigger of once-only runs under a frame clock that the test moves and a
// task scheduler that the test runs.

#include <atomic>

#include "foundation/FrameClock.h"
#include "objects/commands/TextureAnimation.h"
#include "tests/objects/commands/CommandTestSupport.h"

namespace {

using namespace commands_test;
using zktextures::AnimatedTexture;

// The frame clock's sources: milliseconds that the test sets.
std::atomic<double> gNowSeconds{1000.0};
// The value is in seconds, so 500 ms after the start reads as 1000.5.
double testMonotonic()
{
    return gNowSeconds.load();
}
// The wall clock stands still at 0, however far a test moves the other source.
std::int64_t testUtc()
{
    return 0;
}

class TextureAnimationCommandsTest : public CommandTest {
protected:
    void SetUp() override
    {
        // The time is a global that the previous test may have moved, so it is set back before the
        // clock is built on it. The clock must also be active before the base class sets up the
        // world and its object.
        gNowSeconds = 1000.0;
        clock_ = std::make_unique<CTiming>(CTiming::Clocks{testMonotonic, testUtc});
        clock_->setActive();
        CommandTest::SetUp();
    }
    void TearDown() override { clock_.reset(); }

    // Moves the frame clock to ms after the start and runs what is due.
    void advanceTo(double ms)
    {
        // The order matters: update() takes the new time into the frame clock, and
        // getTimeMilliseconds() then gives the scheduler that frame's time. Without the update,
        // tasks would be judged by the previous frame's time.
        gNowSeconds = 1000.0 + ms / 1000.0;
        clock_->update();
        world.scheduler.run(static_cast<unsigned long>(CTiming::getTimeMilliseconds()));
    }

    // Null when no series was ever put on the object. The lock covers reading the pointer only.
    std::shared_ptr<zkobjects::TextureAnimationState> state(const std::shared_ptr<zkobjects::StandardObject>& of)
    {
        ZKMutex::Lock lock(of->mutex());
        return of->textureAnimationLocked();
    }

    // The record holds its textures weakly, so null has two meanings: there is no record, or the
    // model has dropped the texture. Tests that need to tell them apart look at state() as well.
    std::shared_ptr<AnimatedTexture> animated(const std::shared_ptr<zkobjects::StandardObject>& of)
    {
        auto s = state(of);
        return s ? s->texture.lock() : nullptr;
    }

    // Builds the requests in the order given, without sorting: names("sign", {5, 4}, ".jpg") gives
    // "sign5.jpg path srgb" and then "sign4.jpg path srgb".
    static Lines names(const std::string& base, std::initializer_list<int> numbers, const std::string& ending)
    {
        Lines out;
        for (int n : numbers)
            out.push_back(base + std::to_string(n) + ending + " path srgb");
        return out;
    }

    std::unique_ptr<CTiming> clock_;
};

TEST_F(TextureAnimationCommandsTest, SeriesTable)
{
    // The cycle is the number of frames times the delay in milliseconds, as the command's record
    // has it.
    struct Case {
        const char* action;
        Lines requests;
        Lines calls;
        std::int64_t cycle; // -1: no record
    };
    const Lines animatedNoMask = {"texture animated @", "mask null @"};
    const Lines none;
    Lines forty;
    // The row that asks for 40 frames gets 32, the most a series can have, so its cycle is 32 *
    // 100 = 3200.
    for (int i = 1; i <= 32; ++i)
        forty.push_back("s" + std::to_string(i) + ".jpg path srgb");
    Lines maskedFive;
    // With masks the requests come in pairs, each image followed by its own mask with "m" after
    // the number.
    for (int i = 1; i <= 5; ++i) {
        maskedFive.push_back("sign" + std::to_string(i) + ".jpg path srgb");
        maskedFive.push_back("sign" + std::to_string(i) + "m.zip path srgb");
    }
    // After the target and base name come the number of images, the number of frames, the delay
    // and, optionally, the image for each frame. In "5 3 100 0 4" the 0 keeps image 1 for the
    // first frame, 4 is used for the second, and the third, not given, stays 3. A delay below 1
    // counts as 1 ms, so two frames make a cycle of 2. A single frame is set as a plain texture
    // but still leaves a record.
    const std::vector<Case> cases = {
        {"animate me sign 5 5 100", names("sign", {1, 2, 3, 4, 5}, ".jpg"), animatedNoMask, 500},
        {"animate mask me sign 5 5 100", maskedFive, {"texture animated @", "mask animated @"}, 500},
        {"animate nomask me sign 2 2 100", names("sign", {1, 2}, ".jpg"), animatedNoMask, 200},
        {"animate me sign. 1 1 100", {"sign.jpg path srgb"}, {"texture sign.jpg path srgb @", "mask null @"}, 100},
        {"animate mask me sign. 1 1 100",
         {"sign.jpg path srgb", "signm.zip path srgb"},
         {"texture sign.jpg path srgb @", "mask signm.zip path srgb @"},
         100},
        {"animate me sign 1 1 100", {"sign1.jpg path srgb"}, {"texture sign1.jpg path srgb @", "mask null @"}, 100},
        {"animate me sign 5 3 100 5 4 3", names("sign", {5, 4, 3}, ".jpg"), animatedNoMask, 300},
        {"animate me sign 5 3 100 0 4", names("sign", {1, 4, 3}, ".jpg"), animatedNoMask, 300},
        {"animate me s 40 40 100", forty, animatedNoMask, 3200},
        {"animate me sign 2 2 0", names("sign", {1, 2}, ".jpg"), animatedNoMask, 2},
        {"animate me sign 2 2 -5", names("sign", {1, 2}, ".jpg"), animatedNoMask, 2},
        {"animate tag=screen me sign 2 2 50",
         names("sign", {1, 2}, ".jpg"),
         {"texture animated @screen", "mask null @screen"},
         100},
        {"animate me tag=screen sign 2 2 50",
         names("sign", {1, 2}, ".jpg"),
         {"texture animated @screen", "mask null @screen"},
         100},
        {"animate me sign 2 2 50 tag=screen",
         names("sign", {1, 2}, ".jpg"),
         {"texture animated @screen", "mask null @screen"},
         100},
        // The target is always a word: the name option does not apply.
        {"animate me sign 2 2 50 name=door", names("sign", {1, 2}, ".jpg"), animatedNoMask, 100},
        {"animate me sign 0 2 100", none, none, -1},
        {"animate me sign 2 0 100", none, none, -1},
        {"animate me sign", none, none, -1},
        {"animate", none, none, -1},
    };
    for (const Case& c : cases) {
        object = makeObject();
        // The request list grows over all rows, so the row's own requests are those after this
        // count.
        const std::size_t before = world.textureRequests().size();
        const Lines calls = run(std::string("activate ") + c.action);
        // Copied once, so that the two iterators below belong to the same list.
        const Lines all = world.textureRequests();
        EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()), c.requests) << c.action;
        EXPECT_EQ(calls, c.calls) << c.action;
        auto record = state(object);
        EXPECT_EQ(record ? record->cycleLength : -1, c.cycle) << c.action;
        // Setting up a series is not yet a once-only run; only "astart" makes "adone" pending.
        if (record) {
            EXPECT_FALSE(record->adonePending) << c.action;
        }
    }
}

TEST_F(TextureAnimationCommandsTest, NamedTargetsEachGetTheirOwnTextures)
{
    auto door1 = makeObject();
    auto door2 = makeObject();
    registerName(door1, "door");
    registerName(door2, "door");
    run("activate animate door sign 2 2 100");
    // The object that ran the command was not named, so it gets no series.
    EXPECT_EQ(state(object), nullptr);
    ASSERT_TRUE(animated(door1) && animated(door2));
    // Each target has a texture of its own, so stopping or stepping one door cannot move another
    // that is animated separately.
    EXPECT_NE(animated(door1), animated(door2));
    run("activate astop door");
    run("activate frame door 2");
    EXPECT_EQ(animated(door1)->currentFrame(), 1u); // two frames: the last
    EXPECT_EQ(animated(door2)->currentFrame(), 1u);
}

TEST_F(TextureAnimationCommandsTest, AstartOnceFiresAdoneAfterTheCycle)
{
    // Reads the current data and changes only the action, so the rest is written back as it was.
    // The action has to be in place before the run ends, because "adone" is looked up on the
    // object.
    object->setObjectData([&] {
        zkobjects::BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.action = "adone color red";
        return data;
    }());
    run("activate animate me sign 5 5 100, astart");
    EXPECT_TRUE(state(object)->adonePending);
    // Five frames of 100 ms make a cycle of 500, so one millisecond earlier nothing may have
    // happened.
    advanceTo(499);
    EXPECT_EQ(log->take(), Lines());
    advanceTo(500);
    EXPECT_EQ(log->take(), Lines({"color 255 0 0 255 @"}));
    EXPECT_FALSE(state(object)->adonePending);
    // Three more cycles' worth of time shows that the trigger does not repeat.
    advanceTo(2000);
    EXPECT_EQ(log->take(), Lines());
    // Played once: the last frame stays.
    EXPECT_EQ(animated(object)->currentFrame(), 4u);
}

// Gives each test an object with a 500 ms series and an "adone" action that colours it red. No run
// is started here; the tests do that themselves.
class AdoneTest : public TextureAnimationCommandsTest {
protected:
    void SetUp() override
    {
        TextureAnimationCommandsTest::SetUp();
        zkobjects::BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.action = "adone color red";
        object->setObjectData(data);
        run("activate animate me sign 5 5 100");
    }

    // The times (ms after the start) at which "adone" fired, up to end.
    std::vector<int> adoneTimesUntil(int end)
    {
        // Moves the clock in steps of 10 ms and takes any mesh call as a sign that "adone" fired,
        // as nothing else touches the mesh while time passes.
        std::vector<int> times;
        for (int t = now_; t <= end; t += 10) {
            advanceTo(t);
            if (!log->take().empty())
                times.push_back(t);
        }
        // The next call goes on one step after the last one. After adoneTimesUntil(300) the clock
        // stands at 300, so a command run then starts at 300, and the following call begins at
        // 310.
        now_ = end + 10;
        return times;
    }

    // Fired exactly once, within a step of the clock of the expected time.
    static bool firedOnceAt(const std::vector<int>& times, int expected)
    {
        // With 500 expected, a single firing at 500 or 510 passes; none, or two, fails.
        return times.size() == 1 && times[0] >= expected && times[0] <= expected + 10;
    }

    int now_ = 0;
};

TEST_F(AdoneTest, LoopingStartNeverFires)
{
    // The word "on" makes the series loop, and a loop has no end to report. The 2000 ms that
    // follow cover four cycles.
    run("activate astart on");
    EXPECT_EQ(adoneTimesUntil(2000), std::vector<int>());
    EXPECT_FALSE(state(object)->adonePending);
}

TEST_F(AdoneTest, StopCancels)
{
    run("activate astart");
    adoneTimesUntil(200);
    run("activate astop");
    EXPECT_EQ(adoneTimesUntil(2000), std::vector<int>());
}

TEST_F(AdoneTest, SecondStartKeepsTheFirstTime)
{
    run("activate astart");
    adoneTimesUntil(300);
    // A start while a run is pending changes nothing: the trigger comes at 500, not at 300 + 500 =
    // 800.
    run("activate astart");
    EXPECT_TRUE(firedOnceAt(adoneTimesUntil(2000), 500));
}

TEST_F(AdoneTest, RunStartedAfterAStopFiresOnItsOwnTime)
{
    // The first run's task still comes due at 500; it must neither fire nor
    // take the second run's pending flag away.
    run("activate astart");
    adoneTimesUntil(100);
    run("activate astop");
    adoneTimesUntil(200);
    run("activate astart");
    // The second run began at 200, so it ends at 200 + 500 = 700. Had the first run's task fired,
    // 500 would be in the list; had it cleared the flag, the list would be empty.
    EXPECT_TRUE(firedOnceAt(adoneTimesUntil(2000), 700));
}

TEST_F(AdoneTest, NewAnimateCancels)
{
    run("activate astart");
    adoneTimesUntil(200);
    // The new series has no start of its own, so nothing may fire, neither at the old run's 500
    // nor after the new cycle of 200.
    run("activate animate me sign 2 2 100");
    EXPECT_EQ(adoneTimesUntil(2000), std::vector<int>());
}

TEST_F(AdoneTest, TexturesDroppedByTheModelStillEndTheRun)
{
    // The plain texture replaces the animated one on the model, which was what kept it alive. The
    // record and its cycle length remain, and the run is timed from those.
    run("activate texture wood");
    EXPECT_EQ(animated(object), nullptr);
    run("activate astart");
    EXPECT_TRUE(firedOnceAt(adoneTimesUntil(1000), 500));
}

TEST_F(AdoneTest, ObjectGoneBeforeTheEnd)
{
    run("activate astart");
    // The task for 500 is already scheduled and still comes due, with its object gone.
    object.reset();
    EXPECT_EQ(adoneTimesUntil(1000), std::vector<int>());
}

TEST_F(TextureAnimationCommandsTest, AstartNamesAndLoopWords)
{
    auto door = makeObject();
    registerName(door, "door");
    run("activate animate door sign 2 2 100, animate me sign 2 2 100");
    run("activate astart door");
    EXPECT_TRUE(state(door)->adonePending);
    EXPECT_FALSE(state(object)->adonePending);
    run("activate astart door on"); // looping: no new run
    // A single word that means looping is taken as such and not as a target's name. With two
    // words, as in "door on", the first is the target.
    run("activate astart yes");
    EXPECT_FALSE(state(object)->adonePending);
    // Unlike "animate", these commands do follow the name option.
    run("activate astart name=door");
    run("activate astop name=door");
    EXPECT_FALSE(state(door)->adonePending);
    auto bare = makeObject();
    runOn(bare, "activate astart, astop, frame 2"); // no series: nothing
    EXPECT_EQ(state(bare), nullptr);
}

// Frames count from 0, so five frames are 0 to 4. A plain number sets the frame and is held to the
// last one; a signed number steps from the current frame and wraps round. From 0, -7 gives 3,
// since -7 + 10 = 3, and -2147483648 gives 2, because 2147483648 leaves 3 when divided by 5 and 5
// - 3 = 2.
TEST_F(TextureAnimationCommandsTest, FrameTable)
{
    struct Case {
        std::vector<const char*> frames; // commands after "astop"
        unsigned long shown;
    };
    const Case cases[] = {
        {{"frame 2"}, 2},
        {{"frame 99"}, 4}, // past the end: the last frame
        {{"frame +1"}, 1},
        {{"frame +1", "frame +1"}, 2},
        {{"frame -1"}, 4}, // steps back round the series
        {{"frame -7"}, 3},
        {{"frame -2147483648"}, 2},
        {{"frame 3", "frame 0"}, 3}, // 0 keeps the frame
        {{"frame x"}, 0},
        {{"frame"}, 0},
        {{"frame 3", "frame"}, 3},
        {{"frame me 2"}, 0}, // two words: "me" is a name here
    };
    for (const Case& c : cases) {
        object = makeObject();
        // Each row starts on a new object, stopped at frame 0, so a command that is ignored shows
        // as 0.
        run("activate animate me sign 5 5 100, astop");
        std::string what;
        for (const char* frame : c.frames) {
            run(std::string("activate ") + frame);
            what += std::string(frame) + "; ";
        }
        EXPECT_EQ(animated(object)->currentFrame(), c.shown) << what;
    }
}

TEST_F(TextureAnimationCommandsTest, MaskFollowsTheTexture)
{
    run("activate animate mask me sign 3 3 100, astop, frame 2");
    // Texture and mask are two animated textures with a frame counter each, so the commands have
    // to be applied to both or the holes would no longer fit the image.
    auto record = state(object);
    ASSERT_TRUE(record->texture.lock() && record->mask.lock());
    EXPECT_EQ(record->mask.lock()->currentFrame(), 2u);
    EXPECT_EQ(record->texture.lock()->currentFrame(), 2u);
}

// The cycle is 400 ms. Counted from their own starts at 130 and 1170, the series would differ at
// 1290: 1160 ms is 360 into a cycle, frame 3, but 120 ms is frame 1. With "sync" they must agree
// all the same.
TEST_F(TextureAnimationCommandsTest, SyncedSeriesShowTheSameFrame)
{
    auto other = makeObject();
    advanceTo(130);
    run("activate animate me sign 4 4 100 sync");
    advanceTo(1170);
    runOn(other, "activate animate me sign 4 4 100 sync");
    advanceTo(1290);
    EXPECT_EQ(animated(object)->currentFrame(), animated(other)->currentFrame());
}

} // namespace
