// The building tools' input handlers: a path edited point by point (a table
// of edit sequences and the points, selection and answers they leave; the
// editor's callbacks; the selection box following the selected point) and
// the terrain edited cell by cell (keys stepping the rectangle by the
// view's quarter, Shift widening it, the cells left behind sent to the
// server double; turns, raising, hiding and showing).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "objects/BuildInputHandler.h"
#include "objects/PathObject.h"
#include "objects/physics/Physics.h"
#include "objects/terrain/TerrainBuildInputHandler.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/objects/content/ContentTestSupport.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zk::PathBuildInputHandler;
using zk::TerrainBuildInputHandler;
using zkengine::terrain::TerrainCell;
using zkobjects::PathObject;
using zkobjects::PathObjectPoint;

// Loose enough for numbers that have been through text: std::to_string keeps six decimals, and the
// path writes a quarter turn as 1.5708.
constexpr double kTolerance = 1e-5;
// Sine and cosine of 45 degrees. A quaternion holds half the angle, so a quarter turn about y is y
// = w = this value.
constexpr float kSqrtHalf = 0.70710678f;

// A yaw picks one of four grid steps, given as (x, z): around 0 it is -z, around 90 +x, around 180
// +z and around 270 -x. The path and terrain tables below rest on the same quarters.
TEST(QuarterStep, YawToGridDirection)
{
    struct Case {
        double yaw;
        glm::ivec2 step;
    };
    // Both sides of each border are tried: 45.9 still gives -z and 46 gives +x, 135 gives +x and
    // 136 gives +z. Yaws outside one turn wrap, so -90 counts as 270, 460 as 100 and -720 as 0.
    // NaN and 1e300 must give the step of yaw 0; converting either straight to int would be
    // undefined behaviour.
    const Case cases[] = {
        {0, {0, -1}},   {45.9, {0, -1}}, {46, {1, 0}},   {135, {1, 0}},           {136, {0, 1}},    {225, {0, 1}},
        {226, {-1, 0}}, {315, {-1, 0}},  {316, {0, -1}}, {359.9, {0, -1}},        {-90, {-1, 0}},   {-0.5, {0, -1}},
        {460, {1, 0}},  {-720, {0, -1}}, {190, {0, 1}},  {std::nan(""), {0, -1}}, {1e300, {0, -1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zk::BuildInputHandler::quarterStep(c.yaw), c.step) << c.yaw;
}

// --- paths -----------------------------------------------------------------------

// Records what the handler shows in the path editor.
class PathEditor : public zk::IPathObjectEditor {
public:
    void setName(const std::string& text) override { name = text; }
    std::string getName() const override { return name; }
    // Copied, so that a check sees what was last shown here and not the path's present points.
    void setPoints(PathObjectPoint* first, std::size_t count) override { points.assign(first, first + count); }
    void selectPoint(std::size_t index) override { selected = int(index); }
    // Also called with null: the handler takes itself out this way when it is destroyed.
    void setCallbackHandler(Callbacks* handler) override { callbacks = handler; }

    std::string name;
    std::vector<PathObjectPoint> points;
    // -1 until a selection is shown, so a handler that never reports one is told apart from one
    // that reports point 0.
    int selected = -1;
    Callbacks* callbacks = nullptr;
};

struct PathHandlerTest : ::testing::Test {
    zktest::RecordingDevice device;
    // Declared after the device it points to, so it is destroyed before it.
    objects_test::FakeWorld world{&device};

    struct Point {
        float time;
        glm::dvec3 position;
    };

    // A path at `at` with the points given (identity rotations).
    std::shared_ptr<PathObject> makePath(const std::vector<Point>& points, glm::dvec3 at = glm::dvec3(0.0),
                                         const std::string& extra = "")
    {
        // Three header lines come before the points. The second is the path's name, which the
        // properties window test expects back as "route".
        std::string data = "1\nroute\n0 0\n";
        // One line a point: time, position, then the rotation as axis and angle, here no turn
        // about y. Time 2 at (2, 0, 4) gives "2.000000 2.000000 0.000000 4.000000 0 1 0 0".
        for (const Point& p : points)
            data += std::to_string(p.time) + " " + std::to_string(p.position.x) + " " + std::to_string(p.position.y) +
                    " " + std::to_string(p.position.z) + " 0 1 0 0\n";
        // Added as it stands, so a test can pass odd spacing or several points on one line.
        data += extra;
        auto path = std::make_shared<PathObject>(world.services());
        zkobjects::BaseObject::ObjectData record;
        // The record is read from the object first, so that the fields not set here go back
        // unchanged.
        path->getObjectData(&record);
        record.data = data;
        record.position = at;
        path->setObjectData(record);
        path->load(false);
        return path;
    }
    // Gives null, after a failed expectation, when the path makes another kind of handler; a
    // caller that wants to go on has to check.
    static std::unique_ptr<PathBuildInputHandler> handlerFor(const std::shared_ptr<PathObject>& path)
    {
        std::unique_ptr<zk::BuildInputHandler> made = path->createBuildInputHandler();
        auto* handler = dynamic_cast<PathBuildInputHandler*>(made.get());
        EXPECT_NE(handler, nullptr);
        // The object changes owner here: without the release both unique_ptrs would delete it.
        made.release();
        return std::unique_ptr<PathBuildInputHandler>(handler);
    }
    // glm matrices are stored by column, and the fourth column holds the translation.
    static glm::dvec3 translation(const glm::dmat4& m) { return glm::dvec3(m[3]); }
};

// Each row gets a path and a handler of its own, so rows do not depend on one another. After the
// edits the answer, the selection and the points are compared, and the path's text is read into a
// second path to show that text and points agree.
TEST_F(PathHandlerTest, EditSequences)
{
    using Edit = std::function<void(PathBuildInputHandler&)>;
    const auto select = [](int i) { return Edit([i](PathBuildInputHandler& h) { h.selectPoint(i); }); };
    struct Case {
        const char* what;
        std::vector<Point> start;
        std::vector<Edit> edits;
        bool lastAnswer; // of the last delete or copy, when the case has one
        std::vector<Point> end;
        int selected;
    };
    // Shared by the two edits below through a reference; each call overwrites it, so a row sees
    // the answer of its last copy or delete.
    bool answer = false;
    const auto copy = Edit([&answer](PathBuildInputHandler& h) { answer = h.duplicateSelection(); });
    const auto remove = Edit([&answer](PathBuildInputHandler& h) { answer = h.deleteSelection(); });
    // Distance and yaw are captured by value because the edit runs after this function has
    // returned.
    const auto forward = [](double d, double yaw) {
        return Edit([=](PathBuildInputHandler& h) { h.moveSelectionForward(d, yaw); });
    };
    const Point origin{0, {0, 0, 0}};
    // A copy between two points takes their means: times 0 and 2 give 1, (0, 0, 0) and (2, 0, 4)
    // give (1, 0, 2). After the last point it adds 1 to the time instead, 2 becoming 3.
    // setPointTimestamp answers with the point's new index: point 0 of times 0, 2, 4 set to 5 ends
    // at index 2, while the selected index stays 0 and so names another point. Moves follow an
    // axis, not the exact yaw: 0.5 forward at yaw 100 is exactly (0.5, 0, 0).
    const Case cases[] = {
        {"nothing selected: moves change nothing",
         {origin},
         {forward(1, 0), Edit([](auto& h) { h.moveSelectionUp(1); })},
         false,
         {origin},
         -1},
        {"nothing selected: delete is the whole path's", {origin}, {remove}, false, {origin}, -1},
        {"nothing selected: copy selects point 0, copies the whole path", {origin}, {copy}, false, {origin}, 0},
        {"copy of the last point: one time unit later, same place",
         {{0, {0, 0, 0}}, {2, {2, 0, 4}}},
         {select(1), copy},
         true,
         {{0, {0, 0, 0}}, {2, {2, 0, 4}}, {3, {2, 0, 4}}},
         2},
        {"copy before another point: the means",
         {{0, {0, 0, 0}}, {2, {2, 0, 4}}},
         {select(0), copy},
         true,
         {{0, {0, 0, 0}}, {1, {1, 0, 2}}, {2, {2, 0, 4}}},
         1},
        {"copy into an empty path: a default point", {}, {copy, copy}, true, {origin}, 0},
        {"delete of the last point selects the one before",
         {{0, {0, 0, 0}}, {1, {1, 0, 0}}, {2, {2, 0, 0}}},
         {select(2), remove},
         true,
         {{0, {0, 0, 0}}, {1, {1, 0, 0}}},
         1},
        {"delete of a middle point keeps the index",
         {{0, {0, 0, 0}}, {1, {1, 0, 0}}, {2, {2, 0, 0}}},
         {select(1), remove},
         true,
         {{0, {0, 0, 0}}, {2, {2, 0, 0}}},
         1},
        {"delete of the only point selects none", {origin}, {select(0), remove}, true, {}, -1},
        {"forward at yaw 100 is +x", {origin}, {select(0), forward(0.5, 100)}, false, {{0, {0.5, 0, 0}}}, 0},
        {"forward at yaw 0 is -z; backward is a negative distance",
         {origin},
         {select(0), forward(2, 0), forward(-0.5, 0)},
         false,
         {{0, {0, 0, -1.5}}},
         0},
        {"right at yaw 0 is +x, at yaw 180 -x",
         {origin},
         {select(0), Edit([](auto& h) { h.moveSelectionRight(1, 0); }),
          Edit([](auto& h) { h.moveSelectionRight(3, 180); })},
         false,
         {{0, {-2, 0, 0}}},
         0},
        {"up", {origin}, {select(0), Edit([](auto& h) { h.moveSelectionUp(0.25); })}, false, {{0, {0, 0.25, 0}}}, 0},
        {"a point turned a quarter about y moves along its own +x for -z",
         {origin},
         {select(0), Edit([](auto& h) { h.rotateSelection(0, 1, 0, 90); }), forward(1, 0)},
         false,
         {{0, {0, 0, -1}}},
         0},
        {"a selection outside the points is dropped", {origin}, {select(5)}, false, {origin}, -1},
        {"timestamps keep the order and move the point",
         {{0, {0, 0, 0}}, {2, {2, 0, 0}}, {4, {4, 0, 0}}},
         {select(0), Edit([](auto& h) { EXPECT_EQ(h.setPointTimestamp(0, 5.0), 2); })},
         false,
         {{2, {2, 0, 0}}, {4, {4, 0, 0}}, {5, {0, 0, 0}}},
         0},
        {"equal times go after their equals",
         {{0, {0, 0, 0}}, {2, {2, 0, 0}}, {4, {4, 0, 0}}},
         {Edit([](auto& h) { EXPECT_EQ(h.setPointTimestamp(2, 2.0), 2); }),
          Edit([](auto& h) { EXPECT_EQ(h.setPointTimestamp(0, 2.0), 2); })},
         false,
         {{2, {2, 0, 0}}, {2, {4, 0, 0}}, {2, {0, 0, 0}}},
         -1},
        {"editor positions; indices outside and numbers that are not finite are ignored",
         {origin, {1, {1, 0, 0}}},
         {Edit([](auto& h) { h.setPointPosition(1, 5, 6, 7); }), Edit([](auto& h) { h.setPointPosition(2, 9, 9, 9); }),
          Edit([](auto& h) { h.setPointPosition(0, std::nan(""), 0, 0); }),
          Edit([](auto& h) { EXPECT_EQ(h.setPointTimestamp(-1, 3.0), -1); }),
          Edit([](auto& h) { EXPECT_EQ(h.setPointTimestamp(0, INFINITY), 0); })},
         false,
         {origin, {1, {5, 6, 7}}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = makePath(c.start);
        auto handler = handlerFor(path);
        ASSERT_TRUE(handler);
        EXPECT_FALSE(handler->getMultiSelectAllowed());
        // Rows without a copy or delete expect false, so the answer of the row before must not
        // remain.
        answer = false;
        for (const Edit& edit : c.edits)
            edit(*handler);
        EXPECT_EQ(answer, c.lastAnswer);
        EXPECT_EQ(handler->selectedPoint(), c.selected);
        const std::vector<PathObjectPoint> points = path->points();
        // Has to be an ASSERT: the loops below index both lists by the same i.
        ASSERT_EQ(points.size(), c.end.size());
        // The data text says the same: read back, it gives the points.
        auto reread = makePath({});
        zkobjects::BaseObject::ObjectData record;
        reread->getObjectData(&record);
        // Only the text is taken over; the other fields stay those of the fresh path, so what is
        // compared below can come from the text alone.
        record.data = path->data();
        reread->setObjectData(record);
        reread->load(false);
        ASSERT_EQ(reread->points().size(), points.size()) << path->data();
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_FLOAT_EQ(reread->points()[i].timeOffset, points[i].timeOffset) << i;
            EXPECT_NEAR(glm::length(reread->points()[i].position - points[i].position), 0.0, kTolerance) << i;
            // w is the cosine of half the turn, so this compares how far the points are turned.
            EXPECT_NEAR(reread->points()[i].rotation.w, points[i].rotation.w, kTolerance) << i;
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_FLOAT_EQ(points[i].timeOffset, c.end[i].time) << i;
            EXPECT_NEAR(points[i].position.x, c.end[i].position.x, kTolerance) << i;
            EXPECT_NEAR(points[i].position.y, c.end[i].position.y, kTolerance) << i;
            EXPECT_NEAR(points[i].position.z, c.end[i].position.z, kTolerance) << i;
        }
    }
}

// A move with nothing selected leaves the points alone but still writes the text anew from them,
// which brings it into the plain form of one line a point.
TEST_F(PathHandlerTest, MovesRewriteTheDataTextEvenWithoutAPoint)
{
    // Extra white space and a third point on one line read back as three
    // plain lines once written.
    auto path = makePath({{0, {0, 0, 0}}}, glm::dvec3(0.0), "1   1 0 0   0 1 0 0  2 2 0 0 0 1 0 0\n");
    auto handler = handlerFor(path);
    const std::string before = path->data();
    handler->moveSelectionForward(1.0, 0.0);
    const std::string after = path->data();
    EXPECT_NE(after, before);
    // Three header lines and three points. The text went in with five line ends, as two of the
    // points shared a line.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 6) << after;
    ASSERT_EQ(path->points().size(), 3u);
    EXPECT_EQ(path->points()[0].position, glm::dvec3(0.0)) << "no point was selected";

    // Index 1 is the first point of the extra line, at (1, 0, 0), so raising it by 2 has to give y
    // = 2 after the text is read back.
    handler->selectPoint(1);
    handler->moveSelectionUp(2.0);
    auto reread = makePath({});
    zkobjects::BaseObject::ObjectData record;
    reread->getObjectData(&record);
    record.data = path->data();
    reread->setObjectData(record);
    reread->load(false);
    ASSERT_EQ(reread->points().size(), 3u);
    EXPECT_NEAR(reread->points()[1].position.y, 2.0, kTolerance) << "the move is in the text";
}

TEST_F(PathHandlerTest, TurnsAreAboutThePointsOwnAxes)
{
    auto path = makePath({{0, {0, 0, 0}}});
    auto handler = handlerFor(path);
    handler->rotateSelection(0, 1, 0, 90);
    // Exactly 1 because nothing has been computed on the rotation: an angle of 0 gives the cosine
    // 1.
    EXPECT_EQ(path->points()[0].rotation.w, 1.0f) << "no point selected: nothing turns";

    handler->selectPoint(0);
    handler->rotateSelection(0, 1, 0, 90);
    zkmath::Quaternion q = path->points()[0].rotation;
    EXPECT_NEAR(q.y, kSqrtHalf, kTolerance);
    EXPECT_NEAR(q.w, kSqrtHalf, kTolerance);
    // Then a quarter about the point's own x, which now lies along world -z.
    handler->rotateSelection(1, 0, 0, 90);
    q = path->points()[0].rotation;
    // The order of the two turns shows here. The turn about x takes +y to +z, and the earlier turn
    // about y takes that to +x. Were the second turn about the world's x instead, +y would end at
    // +z and up.x would be 0.
    const glm::vec3 up = q.toGlm() * glm::vec3(0, 1, 0);
    EXPECT_NEAR(up.x, 1.0f, kTolerance) << "y turned about world -z points along +x";
    // Turns are multiplied onto one another, so the length has to stay 1 or the points would be
    // scaled as well as turned.
    EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1.0f, kTolerance);

    handler->rotateSelection(0, 0, 0, std::nanf(""));
    EXPECT_FALSE(std::isnan(path->points()[0].rotation.w)) << "a turn that is no number is ignored";
    // Four zeros are no rotation, and multiplying by a turn keeps them zero. The result is the
    // plain identity with w exactly 1; had the ten degrees been applied to an identity, w would be
    // cos 5° = 0.9962.
    handler->setPointRotation(0, 0, 0, 0, 0);
    handler->rotateSelection(0, 1, 0, 10);
    EXPECT_EQ(path->points()[0].rotation.w, 1.0f) << "a rotation without length becomes the identity";
}

TEST_F(PathHandlerTest, TheSelectionBoxFollowsTheSelectedPoint)
{
    // The path stands at (10, 0, 0) turned a quarter about y.
    auto path = makePath({{0, {0, 0, 0}}, {1, {1, 0, 0}}}, glm::dvec3(10, 0, 0));
    zkobjects::BaseObject::ObjectData record;
    path->getObjectData(&record);
    record.rotationAxis = glm::vec3(0, 1, 0);
    // Radians here, while rotateSelection takes degrees.
    record.rotationAngle = 1.57079633f;
    path->setObjectData(record);

    auto handler = handlerFor(path);
    // With no point selected the transform is the path's own place.
    handler->updateObjectTransform();
    EXPECT_NEAR(glm::length(translation(path->getWorldMatrix()) - glm::dvec3(10, 0, 0)), 0.0, kTolerance);

    handler->selectPoint(1);
    // The point's offset turns with the path: +x becomes -z.
    const glm::dvec3 at = translation(path->getWorldMatrix());
    // The offset (1, 0, 0) turned a quarter about y is (0, 0, -1); added to the path's place (10,
    // 0, 0) it gives (10, 0, -1).
    EXPECT_NEAR(glm::length(at - glm::dvec3(10, 0, -1)), 0.0, kTolerance) << at.x << " " << at.z;
    // Selecting a point must also refresh the cached matrix, or whoever reads the cache would find
    // the box at its former place.
    EXPECT_EQ(path->cachedWorldMatrix(), path->getWorldMatrix());
    handler->rotateSelection(0, 0, 1, 90);
    // The fourth component 0 makes this a direction, so the translation drops out. The quarter
    // about the point's own z takes its x to its y, and the path's turn about y leaves that
    // pointing up.
    const glm::dvec3 pointX(path->getWorldMatrix() * glm::dvec4(1, 0, 0, 0));
    EXPECT_NEAR(pointX.y, 1.0, kTolerance) << "the box turns with the point";

    path->renderDesignMode();
    EXPECT_EQ(translation(path->cachedWorldMatrix()), translation(path->getWorldMatrix()))
        << "drawing the placeholder leaves the box at the point";

    // The handler's end has to undo the shift to the point, as the path outlives it.
    handler.reset();
    EXPECT_NEAR(glm::length(translation(path->getWorldMatrix()) - glm::dvec3(10, 0, 0)), 0.0, kTolerance)
        << "without the handler the path is its own place again";
}

// Follows one handler and its editor both ways: edits made through the handler appear in the
// editor's copy, and calls from the editor reach the path and its text.
TEST_F(PathHandlerTest, TheEditorShowsCopiesAndCallsBack)
{
    auto path = makePath({{0, {0, 0, 0}}, {2, {2, 0, 0}}});
    auto handler = handlerFor(path);
    PathEditor editor;
    zktest::ObjectPropertiesDouble window;
    window.path = &editor;
    handler->registerPropertiesWindow(&window);
    ASSERT_EQ(editor.callbacks, handler.get());

    // The editor's own way in.
    editor.callbacks->selectPoint(1);
    EXPECT_EQ(handler->selectedPoint(), 1);
    EXPECT_TRUE(handler->duplicateSelection());
    ASSERT_EQ(editor.points.size(), 3u);
    // Point 1 is the last, so its copy lies one time unit after 2 and becomes the selection at
    // index 2.
    EXPECT_FLOAT_EQ(editor.points[2].timeOffset, 3.0f);
    EXPECT_EQ(editor.selected, 2);
    // Time 3 and position (2, 0, 0), written without trailing zeros. The leading line end ties the
    // match to the start of a line.
    EXPECT_NE(path->data().find("\n3 2 0 0 "), std::string::npos) << path->data();

    // Only hands back a default point: time 0, the origin, no turn. The count checked below stays
    // at three.
    const PathObjectPoint inserted = editor.callbacks->insertPoint(1);
    EXPECT_EQ(inserted.timeOffset, 0.0f);
    EXPECT_EQ(inserted.position, glm::dvec3(0.0));
    EXPECT_EQ(inserted.rotation.w, 1.0f);
    EXPECT_EQ(path->points().size(), 3u) << "insertPoint leaves the path alone";

    // The index comes first, then x, y, z, w: a quarter turn about y.
    editor.callbacks->setPointRotation(0, 0, kSqrtHalf, 0, kSqrtHalf);
    EXPECT_NEAR(path->points()[0].rotation.y, kSqrtHalf, kTolerance);
    // Time 0 and position (0, 0, 0), then the axis (0, 1, 0) and the angle in radians, twice the
    // arc cosine of w = 0.7071.
    EXPECT_NE(path->data().find("\n0 0 0 0 0 1 0 1.5708\n"), std::string::npos)
        << "written as a quarter turn: " << path->data();

    handler.reset();
    EXPECT_EQ(editor.callbacks, nullptr) << "a handler that is gone is not called back";

    // A window without a path editor is kept and nothing breaks.
    zktest::ObjectPropertiesDouble bare;
    auto second = handlerFor(path);
    second->registerPropertiesWindow(&bare);
    second->selectPoint(0);
    EXPECT_TRUE(second->duplicateSelection());
    // Null has to be accepted too, even while a window is registered.
    second->registerPropertiesWindow(nullptr);
}

// With several paths selected no path editor is shown: each keeps its own
// name, and letting go of an unchanged path is no edit.
TEST_F(PathHandlerTest, ThePropertiesWindowActsOnlyWhileThePathEditorIsShown)
{
    // Both paths are named "route" and share one editor, so a name taken from it at the wrong time
    // would show in either.
    auto first = makePath({{0, {0, 0, 0}}});
    auto second = makePath({{0, {1, 0, 0}}});
    PathEditor editor;
    zktest::ObjectPropertiesDouble window;
    window.path = &editor;

    struct Case {
        zk::ObjectEditorType shown;
        bool filled;
    };
    for (const Case c : {Case{zk::OBJECT_EDITOR_NONE, false}, Case{zk::OBJECT_EDITOR_MULTI_GENERIC, false},
                         Case{zk::OBJECT_EDITOR_PATH, true}}) {
        // A marker no path is called by: if it is still there after both setups, neither wrote to
        // the editor.
        editor.name = "untouched";
        window.show(c.shown);
        first->setupPropertyEditor(&window);
        second->setupPropertyEditor(&window);
        EXPECT_EQ(editor.name, c.filled ? "route" : "untouched") << c.shown;
        // Two reasons for false: in the first two rows the path editor is not shown, so
        // "untouched" must not become the name; in the last the editor holds the path's own name,
        // so nothing has changed.
        EXPECT_FALSE(first->updateFromPropertyEditor(&window)) << c.shown;
        EXPECT_FALSE(second->updateFromPropertyEditor(&window)) << c.shown;
        EXPECT_EQ(first->name(), "route");
    }

    window.show(zk::OBJECT_EDITOR_PATH);
    // Stands for a name typed by the user; the update has to take it into both the path and its
    // text.
    editor.name = "river";
    EXPECT_TRUE(first->updateFromPropertyEditor(&window));
    EXPECT_EQ(first->name(), "river");
    EXPECT_NE(first->data().find("river"), std::string::npos) << first->data();
    window.show(zk::OBJECT_EDITOR_MULTI_GENERIC);
    // The editor still holds "river" from the first path, and the second must not pick it up.
    EXPECT_FALSE(second->updateFromPropertyEditor(&window));
    EXPECT_EQ(second->name(), "route");
}

// --- terrain ---------------------------------------------------------------------

class TerrainHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { content_test::isolateFromUser(); }

    void SetUp() override
    {
        world.physics = &physics;
        // Each test gets a world name of its own, such as "handler-CellEditsAndTheirUpload".
        world.worldName = std::string("handler-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        terrain = std::make_shared<zkobjects::TerrainObject>(world.services(), 1.0f, -0.02f, false, 10);
        terrain->load(false);
        terrain->setFarPlane(40.0f);
        world.viewPosition = glm::dvec3(5, 1, 5);
        terrain->render();
        terrain->render();
        std::unique_ptr<zk::BuildInputHandler> made = terrain->createBuildInputHandler();
        handler.reset(dynamic_cast<TerrainBuildInputHandler*>(made.get()));
        // Until the release both pointers hold the same object. If the cast gave null, made keeps
        // and frees what it has, and the tests stop at their ASSERT on the handler.
        if (handler)
            made.release();
    }
    void TearDown() override
    {
        // The handler goes before the terrain it edits, and the tasks still queued run last, while
        // world and device are alive.
        handler.reset();
        terrain.reset();
        world.runRenderTasks();
    }
    // The first cell at (0, 0), its rectangle one cell, nothing sent yet.
    void selectOrigin()
    {
        // The point lies in the middle of cell (0, 0). Taking the sent nodes afterwards empties
        // the record, so later counts hold only what the test itself causes.
        terrain->selected({0.5f, 0.0f, 0.5f});
        world.takeSentNodes();
    }

    zktest::RecordingDevice device;
    Physics physics;
    content_test::ContentWorld world{&device};
    std::shared_ptr<zkobjects::TerrainObject> terrain;
    std::unique_ptr<TerrainBuildInputHandler> handler;
};

TEST_F(TerrainHandlerTest, KeysStepTheCellSelectionByTheViewsQuarter)
{
    ASSERT_TRUE(handler);
    EXPECT_FALSE(handler->getMultiSelectAllowed());
    struct Case {
        float yaw;
        int key;
        bool shift;
        bool handled;
        // x and z of the first corner, then x and z of the second.
        std::array<int, 4> corners;
    };
    // The key turns the yaw before the quarter is taken: key 0 adds nothing, 1 adds 180, 2 takes
    // off 90 and 3 adds 90. So yaw -30 with key 1 is 150, which lies in the quarter from 136 to
    // 225 and steps +z. Other keys, negative ones included, are answered with false and change
    // nothing.
    const Case cases[] = {
        {100, 0, false, true, {1, 0, 1, 0}},                                        // faces +x
        {100, 3, false, true, {0, 1, 0, 1}},                                        // 190: +z
        {100, 1, false, true, {-1, 0, -1, 0}},                                      // 280: -x
        {100, 2, false, true, {0, -1, 0, -1}},                                      // 10: -z
        {0, 0, false, true, {0, -1, 0, -1}},   {-30, 1, false, true, {0, 1, 0, 1}}, // 150
        {100, 0, true, true, {0, 0, 1, 0}},                                         // Shift: the second corner only
        {100, 4, false, false, {0, 0, 0, 0}},  {100, 7, true, false, {0, 0, 0, 0}},
        {100, -1, false, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Every row starts from cell (0, 0) again, so the corners expected are also the step
        // taken.
        selectOrigin();
        bool keys[20] = {};
        keys[zk::BuildInputHandler::kShiftKey] = c.shift;
        EXPECT_EQ(handler->handleKeyPress(c.key, keys, c.yaw), c.handled) << c.yaw << " key " << c.key;
        EXPECT_EQ(terrain->selection(), c.corners) << c.yaw << " key " << c.key;
        // A step sends the cells left behind first; other keys send nothing.
        EXPECT_EQ(world.takeSentNodes().size(), c.handled ? 1u : 0u) << c.yaw << " key " << c.key;
    }
    selectOrigin();
    EXPECT_TRUE(handler->handleKeyPress(0, nullptr, 100)) << "no key array reads as no Shift";
    EXPECT_EQ(terrain->selection(), (std::array<int, 4>{1, 0, 1, 0}));

    // Moves over the ground belong to the keys.
    selectOrigin();
    // On a path these same calls move the selected point; on terrain they must leave the rectangle
    // where it is.
    handler->moveSelectionForward(3, 100);
    handler->moveSelectionRight(3, 100);
    EXPECT_EQ(terrain->selection(), (std::array<int, 4>{0, 0, 0, 0}));
}

// The rows run in order on the same two cells, so each expects what the earlier ones left; a row
// put in between changes those after it.
TEST_F(TerrainHandlerTest, CellEditsAndTheirUpload)
{
    ASSERT_TRUE(handler);
    selectOrigin();
    bool keys[20] = {};
    keys[zk::BuildInputHandler::kShiftKey] = true;
    handler->handleKeyPress(0, keys, 100); // cells 0..1 along x
    // Widening the rectangle has sent a node; it is dropped here so that the check for local edits
    // starts from none.
    world.takeSentNodes();

    struct Case {
        const char* what;
        std::function<bool()> edit; // its answer, true for the edits without one
        float height;
        unsigned texture, rotation;
        bool visible;
    };
    // Rotation counts quarters and wraps at four: left takes 0 to 1, then right twice takes 1 to 0
    // to 3. The texture goes one number up or down a call and does not wrap: from 1, two steps
    // down end at 0. The height adds up, 0.5 - 0.25 = 0.25, and adding NaN must not spoil it.
    const Case cases[] = {
        {"up",
         [&] {
             handler->moveSelectionUp(0.5);
             return true;
         },
         0.5f, 0, 0, true},
        {"turn left (y, up)",
         [&] {
             handler->rotateSelection(0, 1, 0, 90);
             return true;
         },
         0.5f, 0, 1, true},
        {"turn right twice wraps",
         [&] {
             handler->rotateSelection(0, 1, 0, -90);
             handler->rotateSelection(0, 1, 0, -90);
             return true;
         },
         0.5f, 0, 3, true},
        {"texture up",
         [&] {
             handler->rotateSelection(1, 0, 0, 45);
             return true;
         },
         0.5f, 1, 3, true},
        {"texture down twice stops at 0",
         [&] {
             handler->rotateSelection(1, 0, 0, -45);
             handler->rotateSelection(1, 0, 0, -45);
             return true;
         },
         0.5f, 0, 3, true},
        {"a turn about z does nothing",
         [&] {
             handler->rotateSelection(0, 0, 1, 90);
             return true;
         },
         0.5f, 0, 3, true},
        {"delete hides", [&] { return handler->deleteSelection(); }, 0.5f, 0, 3, false},
        {"copy shows", [&] { return handler->duplicateSelection(); }, 0.5f, 0, 3, true},
        {"down; a height that is no number is ignored",
         [&] {
             handler->moveSelectionUp(-0.25);
             handler->moveSelectionUp(std::nan(""));
             return true;
         },
         0.25f, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.edit());
        // Both cells of the rectangle must carry the edit, not just the one selected first.
        for (int x : {0, 1}) {
            const TerrainCell cell = terrain->terrain()->getCell(x, 0);
            EXPECT_FLOAT_EQ(cell.height, c.height) << x;
            EXPECT_EQ(cell.getTexture(), c.texture) << x;
            EXPECT_EQ(cell.getRotation(), c.rotation) << x;
            EXPECT_EQ(cell.getVisible(), c.visible) << x;
        }
        EXPECT_FLOAT_EQ(terrain->terrain()->getCell(2, 0).height, 0.0f) << "outside the selection";
        EXPECT_TRUE(world.takeSentNodes().empty()) << "edits stay local";
    }

    // Stepping on sends the edited node with the edits.
    keys[zk::BuildInputHandler::kShiftKey] = false;
    handler->handleKeyPress(1, keys, 100);
    const auto sent = world.takeSentNodes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ((std::array<int, 4>{sent[0].tileX, sent[0].tileZ, sent[0].nodeX, sent[0].nodeZ}),
              (std::array<int, 4>{0, 0, 0, 0}));
    // Index 1 is cell (1, 0), edited above; index 2 is its neighbour outside the rectangle, sent
    // along unchanged because a whole node goes out.
    EXPECT_FLOAT_EQ(sent[0].cells[1].height, 0.25f);
    EXPECT_EQ(sent[0].cells[1].getRotation(), 3u);
    EXPECT_FLOAT_EQ(sent[0].cells[2].height, 0.0f);
}

} // namespace
