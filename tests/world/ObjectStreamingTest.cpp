// Streaming by sectors: the cell and sector arithmetic, the sector window
// around the avatar (up to its highest sector), which cells are asked for
// and in what order, unanswered and stray answers, and filing objects.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/Scene.h"
#include "foundation/Log.h"
#include "objects/BaseObject.h"
#include "world/ObjectStreaming.h"

namespace {

using Cell = std::pair<int, int>;

// Records every query; refuses the cells in `refuse` once each.
class RecordingSource final : public zk::IQuerySource {
public:
    // The log and the refusal set belong to the fixture and are held by reference, so a store
    // built anew after a reset goes on writing to the same log.
    explicit RecordingSource(std::vector<Cell>& log, std::set<Cell>& refuse) : log_(log), refuse_(refuse) {}
    int queryCell(int x, int z, int revision) override
    {
        EXPECT_EQ(revision, 0);
        // erase returns 1 only while the cell is still in the set, so a cell is refused on its
        // first offer and accepted on the next. A refused offer returns non-zero and is left out
        // of the log, which therefore holds accepted queries only.
        if (refuse_.erase({x, z}))
            return 1;
        log_.push_back({x, z});
        return 0;
    }

private:
    std::vector<Cell>& log_;
    std::set<Cell>& refuse_;
};

// Counts the loads of the objects it makes.
class PlainFactory final : public zkobjects::IObjectFactory {
public:
    // Each object counts into the factory's counter through a reference, so the total covers
    // objects that have since been destroyed. The factory must outlive any object that may still
    // be loaded.
    class Object final : public zkobjects::BaseObject {
    public:
        explicit Object(int& loads) : BaseObject(nullptr), loads_(loads) {}
        void load(bool) override { ++loads_; }
        bool loadUnderWay() const override { return loading; }

        // Set by hand in the tests, so a load can look unfinished for as long as a row needs it.
        bool loading = false;

    private:
        int& loads_;
    };

    // The type is ignored: any type number gives the same plain object.
    std::shared_ptr<zkobjects::BaseObject> createObjectForType(int) override { return std::make_shared<Object>(loads); }

    int loads = 0;
};

// The fixture owns all that the store works on: scene, factory, query log, refusals and clock.
// Tests drive it by alternating checkQueries, which appends to the log, with handleCellObjects,
// which plays the server's answer.
class StreamingTest : public ::testing::Test {
protected:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The store is built on first use. After property_.reset() the next call makes a fresh one
    // that knows no sectors or queries but shares the same scene, factory and log. The clock is a
    // lambda that reads now_ at each call, so a test moves time by changing that field.
    zk::WorldProperty& property()
    {
        if (!property_)
            property_ = std::make_unique<zk::WorldProperty>(std::make_unique<RecordingSource>(queries_, refuse_),
                                                            scene_, factory_, [this] { return now_; });
        return *property_;
    }

    // Answers every outstanding query with no objects.
    void answerAll(size_t from = 0)
    {
        // `from` skips the part of the log that was answered before, so that each query gets one
        // answer. The default of 0 answers the whole log.
        for (size_t i = from; i < queries_.size(); ++i)
            property().handleCellObjects(queries_[i].first, queries_[i].second, 0, 0, {});
    }

    // Asks and answers until nothing more is asked; every cell asked.
    std::set<Cell> streamEverything(const glm::vec3& position, float radius)
    {
        // The number of log entries already answered. It starts at 0 on each call, so when the log
        // holds entries from earlier calls these are answered once more; such repeats are stray
        // answers, which the store ignores.
        size_t answered = 0;
        // The bound only keeps the loop finite; the normal way out is a round in which
        // checkQueries adds nothing to the log.
        for (int round = 0; round < 10000; ++round) {
            property().checkQueries(position, radius);
            if (answered == queries_.size())
                break;
            answerAll(answered);
            answered = queries_.size();
        }
        // The set drops repeats, so tests that care about cells asked twice compare its size with
        // that of the log.
        return {queries_.begin(), queries_.end()};
    }

    // Builds one object as an answer would carry it. Only id, x and z matter to these tests;
    // height is fixed at 0 and the factory ignores the type.
    static zk::ObjectData record(int id, double x, double z)
    {
        zk::ObjectData data;
        data.id = id;
        data.type = 1;
        data.position = {x, 0.0, z};
        data.model = "tree.rwx";
        return data;
    }

    // Counts the registrations in a single opaque layer; the tests rely on each filed plain object
    // adding exactly one there.
    std::uint32_t sceneCount() const { return scene_.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false); }

    zk::Scene scene_;
    PlainFactory factory_;
    std::vector<Cell> queries_;
    std::set<Cell> refuse_;
    // Stands still unless a test adds to it, so no query can time out by the real clock during a
    // slow run.
    TimePoint now_{};
    // Declared last and so destroyed first, while the scene, factory, log and refusal set it
    // refers to still exist.
    std::unique_ptr<zk::WorldProperty> property_;
};

TEST(StreamingArithmetic, CellsAreFloorsAndSectorsMultiplesOfTwenty)
{
    // The negative rows tell a floor from a cast: -0.5 belongs to cell -1, while a cast to int
    // would give 0. NaN has no cell of its own and must give 0, as converting it to int is
    // undefined.
    const std::pair<double, int> cells[] = {{2.7, 2},     {0.0, 0},     {-0.5, -1},  {-1.0, -1},
                                            {-20.0, -20}, {-20.5, -21}, {19.99, 19}, {std::nan(""), 0}};
    for (const auto& [coordinate, cell] : cells)
        EXPECT_EQ(zk::WorldProperty::getCellFromPosition(coordinate), cell) << coordinate;
    // A sector is named by its lowest cell, so rounding goes down below zero too: cell -1 lies in
    // sector -20 and cell -21 in -40. Plain integer division would put cell -1 in sector 0.
    const std::pair<int, int> sectors[] = {{7, 0}, {20, 20}, {19, 0}, {-1, -20}, {-20, -20}, {-21, -40}, {39, 20}};
    for (const auto& [cell, origin] : sectors)
        EXPECT_EQ(zk::WorldProperty::getSectorFromCell(cell), origin) << cell;
    // Negative and NaN radii both become 0, and huge ones stop at kMaxRadius, so window sizes
    // worked out from the result stay bounded.
    const std::pair<float, float> radii[] = {{10.0f, 10.0f},
                                             {-3.0f, 0.0f},
                                             {1.0e9f, zk::WorldProperty::kMaxRadius},
                                             {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& [radius, clamped] : radii)
        EXPECT_EQ(zk::WorldProperty::clampRadius(radius), clamped) << radius;
}

TEST_F(StreamingTest, TheWindowAroundTheAvatarMakesItsSectorsAndSaysSo)
{
    // The "New sector" lines are looked for on stderr at debug level, so the threshold is lowered
    // for the length of this test.
    const zk::log::ScopedThreshold debugLines(zk::log::Level::Debug);
    testing::internal::CaptureStderr();
    property().checkQueries({0.5f, 3.0f, 0.5f}, 10.0f);
    const std::string out = testing::internal::GetCapturedStderr();
    // Origins -40, -20, 0 and 20 on each axis make 4 x 4 sectors.
    EXPECT_EQ(property().sectorCount(), 16u);
    for (int z = -40; z <= 20; z += 20)
        for (int x = -40; x <= 20; x += 20) {
            // With false as the last argument a sector that does not exist comes back as null, so
            // the check itself creates nothing.
            EXPECT_NE(property().getSector(x, z, false), nullptr) << x << ", " << z;
            // The leading text and the newline pin both ends of the pair, so one sector's line
            // cannot pass for part of another's.
            const std::string line = "New sector: " + std::to_string(x) + ", " + std::to_string(z) + "\n";
            EXPECT_NE(out.find(line), std::string::npos) << line;
        }
}

// The window lies around the avatar's position truncated toward zero (not
// its cell): just below zero it is the window of zero.
TEST_F(StreamingTest, TheWindowIsPlacedByThePositionTruncatedTowardZero)
{
    struct Row {
        glm::vec3 position;
        float radius;
        int lowest;  // lowest sector origin on both axes
        int highest; // highest sector origin on both axes
    };
    // The rows at -0.99 and -1.5 sit on either side of the step: they truncate to 0 and -1, and
    // the highest origin drops from 20 to 0. Taking the floor would place -0.5 and -0.99 at -1 and
    // give them the smaller window as well.
    const Row rows[] = {
        {{0.5f, 0.0f, 0.5f}, 10.0f, -40, 20},     {{-0.5f, 0.0f, -0.5f}, 10.0f, -40, 20},
        {{-0.99f, 0.0f, -0.99f}, 10.0f, -40, 20}, {{-1.5f, 0.0f, -1.5f}, 10.0f, -40, 0},
        {{9.9f, 0.0f, 9.9f}, 10.5f, -20, 20},
    };
    testing::internal::CaptureStdout();
    for (const Row& row : rows) {
        // A fresh store for each row, so that the count holds only this row's window and no
        // sectors from the one before.
        property_.reset();
        property().checkQueries(row.position, row.radius);
        // For -40 to 20 this is 60 / 20 + 1 = 4, hence 16 sectors; for -40 to 0 it is 3, hence 9.
        // The exact count together with the lookups below rules out both missing and extra
        // sectors.
        const size_t side = static_cast<size_t>((row.highest - row.lowest) / 20 + 1);
        EXPECT_EQ(property().sectorCount(), side * side) << row.position.x;
        for (int z = row.lowest; z <= row.highest; z += 20)
            for (int x = row.lowest; x <= row.highest; x += 20)
                EXPECT_NE(property().getSector(x, z, false), nullptr) << row.position.x << ": " << x << ", " << z;
    }
    testing::internal::GetCapturedStdout();
}

// Every cell within reach of the avatar must lie in a sector, also where
// the window's width is not a multiple of the sector size.
TEST_F(StreamingTest, TheWindowReachesItsHighestSector)
{
    testing::internal::CaptureStdout();
    for (const float radius : {8.0f, 10.0f, 15.0f, 20.0f}) {
        // Steps of 0.3 carry the avatar from 0 to 40.2, across the sector borders at 20 and 40.
        // The store is kept throughout, so the window has to follow the movement.
        for (int step = 0; step <= 134; ++step) {
            const glm::vec3 position(0.3f * static_cast<float>(step), 0.0f, 0.5f);
            property().checkQueries(position, radius);
            // A square that surely holds the circle of radius + 1; the distance test below trims
            // it.
            const int reach = static_cast<int>(radius) + 1;
            for (int x = static_cast<int>(position.x) - reach; x <= static_cast<int>(position.x) + reach; ++x)
                for (int z = -reach; z <= reach; ++z) {
                    const float dx = position.x - static_cast<float>(x);
                    const float dz = position.z - static_cast<float>(z);
                    // Distance is measured to the cell's own coordinates, its lowest corner, and
                    // must be strictly less than radius + 1. This is the same rule by which cells
                    // are asked for.
                    if (dx * dx + dz * dz >= (radius + 1) * (radius + 1))
                        continue;
                    const int ox = zk::WorldProperty::getSectorFromCell(x);
                    const int oz = zk::WorldProperty::getSectorFromCell(z);
                    // An assertion, so the first uncovered cell ends the test instead of repeating
                    // the message for thousands of others.
                    ASSERT_NE(property().getSector(ox, oz, false), nullptr)
                        << "cell " << x << ", " << z << " at x = " << position.x << " radius " << radius;
                }
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(StreamingTest, TheCellsOfTheSectorAboveAreAskedFor)
{
    testing::internal::CaptureStdout();
    // The avatar stands in sector 0, yet cells from 20 upward are in reach. The limit is (8 + 1)
    // squared = 81; cell (21, 0) is at 8.5² + 0.5² = 72.5 and cell (20, 3) at 7.5² + 2.5² = 62.5.
    const std::set<Cell> asked = streamEverything({12.5f, 1.0f, 0.5f}, 8.0f);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(property().getSector(20, 0, false), nullptr);
    for (const Cell& cell : {Cell{20, 0}, Cell{21, 0}, Cell{20, 3}})
        EXPECT_TRUE(asked.count(cell)) << cell.first << ", " << cell.second;
}

TEST_F(StreamingTest, AsksTheNearestThirtyTwoCellsThenOneMorePerAnswer)
{
    testing::internal::CaptureStdout();
    const glm::vec3 position(0.5f, 0.0f, 0.5f);
    const float radius = 10.0f; // some 380 cells within reach
    ASSERT_EQ(zk::WorldProperty::kMaxOutstandingQueries, 32) << "what world servers count on";
    property().checkQueries(position, radius);
    ASSERT_EQ(queries_.size(), 32u);
    EXPECT_EQ(property().outstandingQueries(), 32);
    // Nearest first, and these are the 32 nearest cells.
    float last = 0.0f;
    // The log keeps the order of asking, so squared distances may not fall along it. Equal ones
    // are allowed: the four cells around the avatar all lie at 0.25 + 0.25 = 0.5.
    for (const Cell& cell : queries_) {
        const float dx = position.x - static_cast<float>(cell.first);
        const float dz = position.z - static_cast<float>(cell.second);
        EXPECT_GE(dx * dx + dz * dz, last);
        last = dx * dx + dz * dz;
    }
    // `last` now holds the squared distance of the farthest cell asked. Only strictly nearer cells
    // are counted, because of several cells tied at that distance some may be asked and others
    // not.
    int nearer = 0;
    for (int x = -12; x <= 12; ++x)
        for (int z = -12; z <= 12; ++z) {
            const float dx = position.x - static_cast<float>(x);
            const float dz = position.z - static_cast<float>(z);
            nearer += dx * dx + dz * dz < last ? 1 : 0;
        }
    EXPECT_LE(nearer, 32) << "a nearer cell was left out";
    // The four cells around the avatar come first.
    EXPECT_EQ((std::set<Cell>(queries_.begin(), queries_.begin() + 4)),
              (std::set<Cell>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));

    // Same place, no answers and an unmoved clock: no slot has come free, so the call must ask
    // nothing.
    property().checkQueries(position, radius);
    EXPECT_EQ(queries_.size(), 32u) << "nothing more while 32 are outstanding";
    // Two answers free two slots: 32 - 2 = 30 outstanding. The next call fills them, giving 34 in
    // the log and 32 outstanding again.
    property().handleCellObjects(queries_[0].first, queries_[0].second, 0, 0, {});
    property().handleCellObjects(queries_[1].first, queries_[1].second, 0, 0, {});
    EXPECT_EQ(property().outstandingQueries(), 30) << "an empty answer still counts";
    property().checkQueries(position, radius);
    EXPECT_EQ(queries_.size(), 34u);
    EXPECT_EQ(property().outstandingQueries(), 32);
    testing::internal::GetCapturedStdout();
}

TEST_F(StreamingTest, OnlyCellsNearerThanRadiusPlusOneAreAsked)
{
    testing::internal::CaptureStdout();
    const glm::vec3 position(0.0f, 0.0f, 0.0f);
    // Cells must satisfy x² + z² < (2 + 1)² = 9: (2, 2) with 8 is asked and (3, 0) with 9 is not.
    const float radius = 2.0f;
    const std::set<Cell> asked = streamEverything(position, radius);
    testing::internal::GetCapturedStdout();
    std::set<Cell> expected;
    for (int x = -4; x <= 4; ++x)
        for (int z = -4; z <= 4; ++z)
            if (x * x + z * z < 9)
                expected.insert({x, z});
    EXPECT_EQ(asked, expected);
    EXPECT_FALSE(asked.count({3, 0})) << "a cell at exactly (radius + 1) squared";
    // The log may hold repeats and the set cannot, so equal sizes mean each cell was asked once.
    EXPECT_EQ(queries_.size(), asked.size()) << "no cell is asked twice";
}

// The cells around a place are known once every one the store asks for
// there has been answered: not before the first queries, not while one is
// out, and cells beyond the query radius never count.
TEST_F(StreamingTest, TheCellsAroundAPlaceAreKnownOnceAllAskedThereAreAnswered)
{
    testing::internal::CaptureStdout();
    // Reach is counted in cells along each axis, so it covers a 7 x 7 square, corners included,
    // and not a circle. That is more than the 32 queries of one round, so the answer has to stay
    // false over several rounds.
    constexpr int kReach = 3;
    const glm::vec3 position(0.5f, 0.0f, 0.5f);
    EXPECT_FALSE(property().cellsAnsweredAround(position, kReach)) << "nothing asked yet";

    property().checkQueries(position, 10.0f);
    ASSERT_EQ(property().outstandingQueries(), zk::WorldProperty::kMaxOutstandingQueries);
    EXPECT_FALSE(property().cellsAnsweredAround(position, kReach)) << "queries out";
    // The 49 cells within reach: answered a round at a time; known only
    // after the last of them.
    size_t answered = 0;
    for (int round = 0; round < 100; ++round) {
        // Only the first `answered` log entries count as done. Those after them have been asked
        // but are still out, and must keep the place unknown.
        const std::set<Cell> done(queries_.begin(), queries_.begin() + static_cast<std::ptrdiff_t>(answered));
        int left = 0;
        for (int x = -kReach; x <= kReach; ++x)
            for (int z = -kReach; z <= kReach; ++z)
                left += done.count({x, z}) == 0 ? 1 : 0;
        // Checked in every round and both ways: it may not turn true while a cell is left, and
        // must be true as soon as none is.
        EXPECT_EQ(property().cellsAnsweredAround(position, kReach), left == 0) << left << " left";
        if (left == 0)
            break;
        answerAll(answered);
        answered = queries_.size();
        property().checkQueries(position, 10.0f);
    }
    // Fails too if the loop used up its 100 rounds without finishing.
    EXPECT_TRUE(property().cellsAnsweredAround(position, kReach));

    // With a radius of 1 only the cells nearer than 2 are asked for; the
    // others within reach are never answered and do not count.
    property_.reset();
    // The log outlives the store, so the old store's queries must go, or they would be answered to
    // the new one, which never asked them.
    queries_.clear();
    streamEverything(position, 1.0f);
    EXPECT_TRUE(property().cellsAnsweredAround(position, kReach));
    EXPECT_FALSE(property().cellsAnsweredAround({50.5f, 0.0f, 0.5f}, kReach)) << "a place not streamed";
    testing::internal::GetCapturedStdout();
}

// An object still waiting for its body counts around a place only when it
// lies in a cell within reach of the place's cell, in whichever sector.
// Every cell in view is known only once the last round of queries asked
// for all that was left and each was answered: a quiet moment between two
// rounds (the limit of queries in flight reached) is not the end.
TEST_F(StreamingTest, EveryCellInViewIsAnsweredOnlyOnceAllWereAskedAndAnswered)
{
    const glm::vec3 place(0.5f, 0.0f, 0.5f);
    EXPECT_FALSE(property().cellsInViewAnswered()) << "nothing asked yet";
    property().checkQueries(place, 10.0f); // more cells than may be in flight
    ASSERT_EQ(queries_.size(), static_cast<size_t>(zk::WorldProperty::kMaxOutstandingQueries));
    // All 32 are answered and nothing is in flight, but a radius of 10 reaches some 380 cells, so
    // most are still unasked.
    answerAll();
    EXPECT_FALSE(property().cellsInViewAnswered()) << "all in flight answered, more left to ask";
    // Ends with a checkQueries call that asks nothing more, which is the moment when the view can
    // count as complete.
    streamEverything(place, 10.0f);
    EXPECT_TRUE(property().cellsInViewAnswered());
    // The wider radius brings in cells that were never asked, so the earlier result must not
    // stick.
    property().checkQueries(place, 12.0f);
    EXPECT_FALSE(property().cellsInViewAnswered()) << "the view grew";
}

// A view distance that shrinks and grows again (as frame rates change)
// asks no cell twice at one place: the sectors stay while the window
// holds them.
TEST_F(StreamingTest, AViewDistanceShrinkingAndGrowingAsksNoCellTwice)
{
    const glm::vec3 place(0.5f, 0.0f, 0.5f);
    // The log is kept over all cycles and radii, so a cell that was forgotten when the radius
    // shrank and asked again when it grew would show up as a repeat.
    for (int cycle = 0; cycle < 3; ++cycle)
        for (const float radius : {8.0f, 12.0f, 20.0f, 12.0f, 6.0f})
            streamEverything(place, radius);
    const std::set<Cell> distinct(queries_.begin(), queries_.end());
    EXPECT_EQ(distinct.size(), queries_.size());
}

TEST_F(StreamingTest, LoadsUnderWayCountOnlyWithinReach)
{
    testing::internal::CaptureStdout();
    constexpr int kReach = 3;
    const glm::vec3 feet(19.5f, 0.0f, 0.5f); // cell (19, 0), by the border of sectors 0 and 20
    struct Row {
        const char* what;
        double x, z;
        bool loading;
        bool counts;
    };
    // With feet in cell (19, 0) and a reach of 3, cells 16 to 22 in x and -3 to 3 in z count. So
    // 22.5 (cell 22) is in and 23.5 is out, 15.9 (cell 15) is out, -2.5 (cell -3) is in and -3.1
    // (cell -4) is out.
    const Row rows[] = {
        {"under the feet", 19.5, 0.5, true, true},
        {"loaded under the feet", 19.5, 0.5, false, false},
        {"at the reach, next sector", 22.5, 0.5, true, true},
        {"beyond the reach, next sector", 23.5, 0.5, true, false},
        {"at the reach, corner below", 16.5, -2.5, true, true},
        {"beyond the reach, behind", 15.9, 0.5, true, false},
        {"beyond the reach, below", 19.5, -3.1, true, false},
    };
    // Makes the sectors on both sides of the border first; an object can only be filed in a sector
    // that exists.
    streamEverything(feet, 10.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The cast gives access to the `loading` flag, which the base class does not have.
        auto object = std::static_pointer_cast<PlainFactory::Object>(factory_.createObjectForType(1));
        zkobjects::BaseObject::ObjectData data;
        data.id = 1;
        data.position = {row.x, 0.0, row.z};
        object->setObjectData(data);
        object->loading = row.loading;
        property().addObject(object);
        // Without this, a row that expects false could pass merely because its object was never
        // filed.
        ASSERT_EQ(property().findObject(1), object) << "filed";
        EXPECT_EQ(property().loadsUnderWayAround(feet, kReach), row.counts);
        // The next row uses the same id and must not see this object.
        property().deleteObject(1);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(StreamingTest, ARefusedQueryIsOfferedAgain)
{
    testing::internal::CaptureStdout();
    refuse_ = {{0, 0}};
    property().checkQueries({0.5f, 0.0f, 0.5f}, 1.0f);
    // A refused query must leave the cell unmarked, since a marked cell would not be offered again
    // and its objects would never arrive.
    EXPECT_FALSE(property().getSector(0, 0, false)->wasCellQueried(0, 0));
    EXPECT_EQ(std::count(queries_.begin(), queries_.end(), Cell{0, 0}), 0);
    // The source has dropped the cell from its refusals by now, so this second offer is accepted
    // and logged.
    property().checkQueries({0.5f, 0.0f, 0.5f}, 1.0f);
    EXPECT_EQ(std::count(queries_.begin(), queries_.end(), Cell{0, 0}), 1);
    EXPECT_TRUE(property().getSector(0, 0, false)->wasCellQueried(0, 0));
    testing::internal::GetCapturedStdout();
}

TEST_F(StreamingTest, UnansweredQueriesAreGivenUpAndAskedAgain)
{
    testing::internal::CaptureStdout();
    const glm::vec3 position(0.5f, 0.0f, 0.5f);
    const float radius = 20.0f; // more cells than the window holds
    // Here the window is the limit of queries in flight, not the sectors around the avatar.
    const size_t window = zk::WorldProperty::kMaxOutstandingQueries;
    property().checkQueries(position, radius);
    ASSERT_EQ(queries_.size(), window);
    // One millisecond short of the timeout nothing may be given up. The later step brings the age
    // to exactly kQueryTimeout, which must already be enough.
    now_ += zk::WorldProperty::kQueryTimeout - std::chrono::milliseconds(1);
    property().checkQueries(position, radius);
    EXPECT_EQ(queries_.size(), window) << "still waiting";
    now_ += std::chrono::milliseconds(1);
    testing::internal::CaptureStderr();
    property().checkQueries(position, radius);
    const std::string err = testing::internal::GetCapturedStderr();
    // Giving up frees all 32 slots and unmarks their cells, so the same nearest ones are picked
    // again: 32 old entries and 32 new ones.
    ASSERT_EQ(queries_.size(), 2 * window);
    const auto half = queries_.begin() + static_cast<std::ptrdiff_t>(window);
    EXPECT_EQ(std::set<Cell>(queries_.begin(), half), std::set<Cell>(half, queries_.end()))
        << "the same cells, asked again";
    EXPECT_NE(err.find("was not answered"), std::string::npos);
    testing::internal::GetCapturedStdout();
}

TEST_F(StreamingTest, AnswersAreFiledOnceAndOnlyForCellsAskedFor)
{
    testing::internal::CaptureStdout();
    property().checkQueries({0.5f, 0.0f, 0.5f}, 2.0f);
    ASSERT_FALSE(queries_.empty());
    // Never asked (say, a previous world's late answer): nothing is made.
    property().handleCellObjects(15, 15, 0, 0, {record(99, 15.5, 15.5)});
    // Cell (15, 15) lies in sector (0, 0), which exists, so the answer is turned away because the
    // cell was not asked for and not for want of a sector.
    EXPECT_EQ(property().findObject(99), nullptr);
    EXPECT_EQ(sceneCount(), 0u);

    property().handleCellObjects(0, 0, 0, 0, {record(1, 0.5, 0.5), record(2, 0.25, 0.75)});
    EXPECT_NE(property().findObject(1), nullptr);
    EXPECT_NE(property().findObject(2), nullptr);
    EXPECT_TRUE(property().findObject(1)->inWorld());
    EXPECT_EQ(sceneCount(), 2u);
    // Taken after the first answer has been counted. A repeat must not lower the number again, or
    // more than the allowed 32 queries could end up in flight.
    const int outstanding = property().outstandingQueries();
    // The same answer again is stray now.
    property().handleCellObjects(0, 0, 0, 0, {record(3, 0.5, 0.5)});
    EXPECT_EQ(property().findObject(3), nullptr);
    EXPECT_EQ(property().outstandingQueries(), outstanding);
    testing::internal::GetCapturedStdout();
}

// An answer's object outside every sector is reported and not filed, and
// still loaded like every object of an answer.
TEST_F(StreamingTest, AnAnsweredObjectOutsideEverySectorIsStillLoaded)
{
    testing::internal::CaptureStdout();
    property().checkQueries({0.5f, 0.0f, 0.5f}, 2.0f);
    testing::internal::CaptureStderr();
    // The cell was asked for, so the answer is accepted, but its second object stands at x =
    // 500.5, far beyond the window's sectors.
    property().handleCellObjects(0, 0, 0, 0, {record(1, 0.5, 0.5), record(2, 500.5, 0.5)});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not add object to world\n"), std::string::npos);
    EXPECT_NE(property().findObject(1), nullptr);
    EXPECT_EQ(property().findObject(2), nullptr);
    EXPECT_EQ(sceneCount(), 1u);
    // Both objects are loaded, the unfiled one included, while only one is in the scene.
    EXPECT_EQ(factory_.loads, 2);
    testing::internal::GetCapturedStdout();
}

TEST_F(StreamingTest, ObjectsAreFiledInTheSectorOfTheirCell)
{
    testing::internal::CaptureStdout();
    property().checkQueries({0.5f, 0.0f, 0.5f}, 10.0f);
    struct Row {
        int id;
        double x;
        double z;
        int originX;
        int originZ;
    };
    // The position goes to a cell by floor and then to a sector: -20.5 is cell -21 in sector -40,
    // while -20.0 is cell -20 in sector -20. In the third row z = -0.1 is cell -1 and so sector
    // -20.
    const Row rows[] = {
        {1, -20.0, 0.5, -20, 0}, {2, -20.5, 0.5, -40, 0}, {3, 19.9, -0.1, 0, -20}, {4, 20.0, 20.0, 20, 20}};
    for (const Row& row : rows) {
        std::shared_ptr<zkobjects::BaseObject> object = factory_.createObjectForType(1);
        zkobjects::BaseObject::ObjectData data;
        data.id = row.id;
        data.position = {row.x, 0.0, row.z};
        object->setObjectData(data);
        // Objects added directly need no query for their cell; a sector that covers the position
        // is enough.
        property().addObject(object);
        zk::WorldPropertySector* sector = property().getSector(row.originX, row.originZ, false);
        ASSERT_NE(sector, nullptr) << row.id;
        // Asks the sector itself, as a lookup through the store would not show which sector holds
        // the object.
        EXPECT_EQ(sector->findObject(row.id), object) << row.id;
    }
    EXPECT_EQ(sceneCount(), 4u);

    // Far outside every sector: reported, not in the scene.
    std::shared_ptr<zkobjects::BaseObject> far = factory_.createObjectForType(1);
    zkobjects::BaseObject::ObjectData data;
    data.id = 5;
    data.position = {5000.0, 0.0, 0.0};
    far->setObjectData(data);
    testing::internal::CaptureStderr();
    property().addObject(far);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not add object to world"), std::string::npos);
    EXPECT_EQ(property().findObject(5), nullptr);
    EXPECT_EQ(sceneCount(), 4u);

    // Deleting: an unknown id changes nothing, a known one leaves the scene.
    property().deleteObject(77);
    EXPECT_EQ(sceneCount(), 4u);
    // A weak pointer, so the test does not keep the object alive; its expiry shows that nothing
    // else held on to it after the deletion.
    std::weak_ptr<zkobjects::BaseObject> second = property().findObject(2);
    property().deleteObject(2);
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(sceneCount(), 3u);
    std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
    property().getAllObjects(all);
    // Objects 1, 3 and 4 remain: number 2 was deleted and number 5 was never filed.
    EXPECT_EQ(all.size(), 3u);
    testing::internal::GetCapturedStdout();
}

TEST_F(StreamingTest, ASectorLeavingTheWindowReleasesItsObjects)
{
    const zk::log::ScopedThreshold debugLines(zk::log::Level::Debug);
    testing::internal::CaptureStderr();
    property().checkQueries({0.5f, 0.0f, 0.5f}, 10.0f);
    property().handleCellObjects(0, 0, 0, 0, {record(1, 0.5, 0.5)});
    std::weak_ptr<zkobjects::BaseObject> object = property().findObject(1);
    ASSERT_FALSE(object.expired());
    // A move of 200 leaves no overlap between the old and the new window, so all former sectors go
    // and 16 new ones take their place.
    property().checkQueries({200.5f, 0.0f, 0.5f}, 10.0f);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Deleting sector: 0, 0\n"), std::string::npos);
    // The object goes with its sector; its registration must leave the scene too, which the count
    // below checks.
    EXPECT_TRUE(object.expired());
    EXPECT_EQ(sceneCount(), 0u);
    EXPECT_EQ(property().getSector(0, 0, false), nullptr);
    EXPECT_EQ(property().sectorCount(), 16u);
}

TEST_F(StreamingTest, AHugeViewDistanceKeepsTheSectorCountBounded)
{
    testing::internal::CaptureStdout();
    property().checkQueries({0.5f, 0.0f, 0.5f}, 1.0e7f);
    testing::internal::GetCapturedStdout();
    const int r = static_cast<int>(zk::WorldProperty::kMaxRadius);
    // An upper bound for the sectors along one axis. With a radius of 10 it gives (20 + 40) / 20 +
    // 1 = 4, the side of the window in the earlier tests.
    const size_t perSide = static_cast<size_t>((2 * r + 40) / 20 + 1);
    EXPECT_LE(property().sectorCount(), perSide * perSide);
    EXPECT_EQ(property().outstandingQueries(), zk::WorldProperty::kMaxOutstandingQueries);
}

TEST_F(StreamingTest, ASameIdReplacesTheFiledObject)
{
    testing::internal::CaptureStdout();
    property().checkQueries({0.5f, 0.0f, 0.5f}, 2.0f);
    testing::internal::GetCapturedStdout();
    property().handleCellObjects(0, 0, 0, 0, {record(1, 0.5, 0.5)});
    std::weak_ptr<zkobjects::BaseObject> first = property().findObject(1);
    // The repeated id comes under cell (1, 0), also asked for above, because a second answer for
    // (0, 0) would be stray and ignored. The old object must be released and leave the scene, so
    // the count stays at 1.
    property().handleCellObjects(1, 0, 0, 0, {record(1, 0.6, 0.5)});
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(sceneCount(), 1u);
}

} // namespace
