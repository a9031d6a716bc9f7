// Path objects: reading the data text (a table of texts and what they
// leave), interpolation (linear with the shorter-arc slerp, Catmull-Rom
// with and without loop), writing points back, the build-mode curve, the
// pick body, name registration in the owner's context, and the frame
// reading a path while a loader replaces it.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "objects/PathObject.h"
#include "objects/UserContext.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zkobjects::PathObject;
using zkobjects::PathObjectPoint;

constexpr float kHalfPi = 1.57079633f;

struct PathTest : ::testing::Test {
    zktest::RecordingDevice device;
    objects_test::FakeWorld world{&device};

    std::shared_ptr<PathObject> path(const std::string& data, int owner = 9)
    {
        auto path = std::make_shared<PathObject>(world.services());
        setData(*path, data, owner);
        path->load(false);
        return path;
    }
    static void setData(PathObject& path, const std::string& data, int owner = 9)
    {
        zkobjects::BaseObject::ObjectData record;
        path.getObjectData(&record);
        record.data = data;
        record.owner = owner;
        path.setObjectData(record);
    }
    std::string logText() const
    {
        std::string text;
        for (const zktest::RecordedCall& call : device.log().calls())
            text += call.text() + "\n";
        return text;
    }
    static std::vector<float> times(const PathObject& path)
    {
        std::vector<float> result;
        for (const PathObjectPoint& p : path.points())
            result.push_back(p.timeOffset);
        return result;
    }
};

const char kBase[] = "1\nbase\n0 0\n0 0 0 0 0 1 0 0\n";

TEST_F(PathTest, ReadsTheDataTextOrLeavesThePathAsItWas)
{
    const struct {
        const char* text;
        bool read;
        const char* name;
        int mode;
        bool loop;
        std::vector<float> times;
    } rows[] = {
        {"1\nmy path\n0 1\n0 0 0 0 0 1 0 0\n", true, "my path", 0, true, {0}},
        {"1\nodd\n1 3\n0 0 0 0 0 1 0 0\n5 1 0 0 0 1 0 0\n", true, "odd", 1, true, {0, 5}}, // loop is bit 0
        {"1\nn\n0 2\n", true, "n", 0, false, {}},
        {"1\r\nwindows\n0 0\n", false, "", 0, false, {}},
        {"2\nnewer\n0 0\n", false, "", 0, false, {}},
        {"1\nmode two\n2 0\n0 0 0 0 0 1 0 0\n", false, "", 0, false, {}},
        {"1\nno mode\n", false, "", 0, false, {}},
        {"1\nbad mode\nx 0\n", false, "", 0, false, {}},
        {"", false, "", 0, false, {}},
        // Out of order: sorted by time, equal times keep their order.
        {"1\ns\n0 0\n20 2 0 0 0 1 0 0\n10 1 0 0 0 1 0 0\n10 9 0 0 0 1 0 0\n", true, "s", 0, false, {10, 10, 20}},
        // Numbers run on across lines; a short last point is dropped.
        {"1\nw\n0 0 0 1 2\n3 0 1 0 0 7 1 1\n", true, "w", 0, false, {0}},
        // A word that is no number ends the points.
        {"1\nx\n0 0\n0 0 0 0 0 1 0 0 stop 5 0 0 0 0 1 0 0\n", true, "x", 0, false, {0}},
    };
    for (const auto& row : rows) {
        auto subject = path(kBase);
        setData(*subject, row.text);
        subject->load(false);
        SCOPED_TRACE(row.text);
        if (!row.read) {
            EXPECT_EQ(subject->name(), "base");
            EXPECT_EQ(times(*subject), std::vector<float>{0});
            continue;
        }
        EXPECT_EQ(subject->name(), row.name);
        EXPECT_EQ(subject->mode(), row.mode);
        EXPECT_EQ(subject->loop(), row.loop);
        EXPECT_EQ(times(*subject), row.times);
    }
    auto sorted = path("1\ns\n0 0\n20 2 0 0 0 1 0 0\n10 1 0 0 0 1 0 0\n10 9 0 0 0 1 0 0\n");
    EXPECT_EQ(sorted->points()[0].position.x, 1.0);
    EXPECT_EQ(sorted->points()[1].position.x, 9.0);
}

TEST_F(PathTest, LinearInterpolationBetweenPointsAndTheLastBeyondThem)
{
    auto subject = path("1\nline\n0 0\n0 0 0 0 0 1 0 0\n10 10 2 0 0 1 0 0\n20 10 2 10 0 1 0 3\n");
    const struct {
        float time;
        glm::dvec3 position;
    } rows[] = {
        {0, {0, 0, 0}},    {5, {5, 1, 0}},    {7.5f, {7.5, 1.5, 0}},
        {10, {10, 2, 0}},  {15, {10, 2, 5}},  {20, {10, 2, 10}},
        {25, {10, 2, 10}}, {-1, {10, 2, 10}}, {std::numeric_limits<float>::quiet_NaN(), {10, 2, 10}},
    };
    for (const auto& row : rows) {
        const zkobjects::PathPoint p = subject->getInterpolatedPoint(row.time);
        EXPECT_NEAR(p.position.x, row.position.x, 1e-9) << row.time;
        EXPECT_NEAR(p.position.y, row.position.y, 1e-9) << row.time;
        EXPECT_NEAR(p.position.z, row.position.z, 1e-9) << row.time;
    }
    // Halfway between no turn and 3 radians about +y: 1.5 radians.
    const zkmath::Quaternion q = subject->getInterpolatedPoint(15).rotation;
    EXPECT_NEAR(q.y, std::sin(0.75f), 1e-5f);
    EXPECT_NEAR(q.w, std::cos(0.75f), 1e-5f);

    auto single = path("1\none\n0 0\n3 4 5 6 0 1 0 1\n");
    EXPECT_EQ(single->getInterpolatedPoint(-100).position, glm::dvec3(4, 5, 6));
    EXPECT_EQ(single->getInterpolatedPoint(100).position, glm::dvec3(4, 5, 6));
    auto empty = path("1\nnone\n0 0\n");
    EXPECT_EQ(empty->getInterpolatedPoint(1).position, glm::dvec3(0));
    EXPECT_EQ(empty->getInterpolatedPoint(1).rotation.w, 1.0f);
}

TEST_F(PathTest, SlerpTakesTheShorterArcAndLerpsWhenNearlyEqual)
{
    // 350 degrees about +y is -10 degrees: halfway to +10 is no turn at all.
    auto around = path("1\na\n0 0\n0 0 0 0 0 1 0 6.10865238\n10 0 0 0 0 1 0 0.17453293\n");
    const zkmath::Quaternion q = around->getInterpolatedPoint(5).rotation;
    EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-5f);
    EXPECT_NEAR(q.y, 0.0f, 1e-5f);

    // Almost the same rotation: the weighted sum, no division by sin(0).
    auto close = path("1\nc\n0 0\n0 0 0 0 0 1 0 0.5\n10 0 0 0 0 1 0 0.5000001\n");
    const zkmath::Quaternion c = close->getInterpolatedPoint(5).rotation;
    EXPECT_TRUE(std::isfinite(c.w) && std::isfinite(c.y));
    EXPECT_NEAR(c.y, std::sin(0.25f), 1e-5f);
}

TEST_F(PathTest, CurvedPathsUseNeighboursAndLookAlongTheCurve)
{
    // Evenly spaced along x: the curve is the line itself in the middle.
    auto line = path("1\nc\n1 0\n0 0 0 0 0 1 0 0\n10 10 0 0 0 1 0 0\n20 20 0 0 0 1 0 0\n30 30 0 0 0 1 0 0\n");
    EXPECT_NEAR(line->getInterpolatedPoint(15).position.x, 15.0, 1e-9);
    // The first segment has no point before it: its own start stands in.
    // 0.5 (2B + (C - A)u + (2A - 5B + 4C - D)u^2 + (-A + 3B - 3C + D)u^3)
    // with A = B = 0, C = 10, D = 20, u = 0.5.
    EXPECT_NEAR(line->getInterpolatedPoint(5).position.x, 4.375, 1e-9);
    // The last segment: its own end as the next point (A = 10, B = 20, C = D = 30).
    EXPECT_NEAR(line->getInterpolatedPoint(25).position.x,
                0.5 * (40 + 10 + (20 - 100 + 120 - 30) * 0.25 + (-10 + 60 - 90 + 30) * 0.125), 1e-9);
    // The rotation looks along +x: +z is turned onto +x.
    const glm::vec3 forward = line->getInterpolatedPoint(15).rotation.toGlm() * glm::vec3(0, 0, 1);
    EXPECT_NEAR(forward.x, 1.0f, 1e-4f);

    // A loop: across the seam the neighbours are the second-to-last and the
    // second point (the last stands for the first).
    auto loop = path("1\nl\n1 1\n0 0 0 0 0 1 0 0\n10 10 0 0 0 1 0 0\n20 10 0 10 0 1 0 0\n30 0 0 0 0 1 0 0\n");
    // First segment: A = P2 = (10, 0, 10), B = 0, C = (10, 0, 0), D = P2.
    const glm::dvec3 a(10, 0, 10), b(0, 0, 0), c(10, 0, 0), d(10, 0, 10);
    const double u = 0.5;
    const glm::dvec3 expected = 0.5 * (2.0 * b + (c - a) * u + (2.0 * a - 5.0 * b + 4.0 * c - d) * (u * u) +
                                       (-a + 3.0 * b - 3.0 * c + d) * (u * u * u));
    const glm::dvec3 got = loop->getInterpolatedPoint(5).position;
    EXPECT_NEAR(got.x, expected.x, 1e-9);
    EXPECT_NEAR(got.z, expected.z, 1e-9);
    // Last segment: D = P1 = (10, 0, 0).
    const glm::dvec3 a2(10, 0, 0), b2(10, 0, 10), c2(0, 0, 0), d2(10, 0, 0);
    const glm::dvec3 expected2 = 0.5 * (2.0 * b2 + (c2 - a2) * u + (2.0 * a2 - 5.0 * b2 + 4.0 * c2 - d2) * (u * u) +
                                        (-a2 + 3.0 * b2 - 3.0 * c2 + d2) * (u * u * u));
    EXPECT_NEAR(loop->getInterpolatedPoint(25).position.z, expected2.z, 1e-9);

    // Standing still on a curve (two equal points) gives the identity, not NaN.
    auto still = path("1\ns\n1 0\n0 1 1 1 0 1 0 0\n10 1 1 1 0 1 0 0\n");
    const zkmath::Quaternion r = still->getInterpolatedPoint(5).rotation;
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.w));
}

TEST_F(PathTest, PointsAreWrittenBackAndReadTheSame)
{
    const struct {
        zkmath::Quaternion rotation;
        const char* text;
    } rows[] = {
        {zkmath::Quaternion(), "1.5 1 2 3 0 0 0 0"},
        {zkmath::Quaternion(0, std::sin(kHalfPi / 2), 0, std::cos(kHalfPi / 2)), "1.5 1 2 3 0 1 0 1.5708"},
        // Rounding pushed |w| above 1: written as no turn, not NaN.
        {zkmath::Quaternion(0, 0, 0, 1.0000001f), "1.5 1 2 3 0 0 0 0"},
    };
    for (const auto& row : rows) {
        PathObjectPoint point;
        point.timeOffset = 1.5f;
        point.position = {1, 2, 3};
        point.rotation = row.rotation;
        std::ostringstream out;
        out << point;
        EXPECT_EQ(out.str(), row.text);
        std::istringstream in(out.str());
        PathObjectPoint back;
        ASSERT_TRUE(in >> back);
        EXPECT_NEAR(back.rotation.y, std::min(row.rotation.y, 1.0f), 1e-4f);
        EXPECT_NEAR(back.rotation.w, std::min(row.rotation.w, 1.0f), 1e-4f);
    }

    auto subject = path("1\nround trip\n1 1\n0 0 0 0 0 1 0 0\n10 1.25 -2 3 0 1 0 1.5\n");
    subject->updateObjectData();
    EXPECT_EQ(subject->data(), "1\nround trip\n1 1\n0 0 0 0 0 0 0 0\n10 1.25 -2 3 0 1 0 1.5\n");
}

TEST_F(PathTest, DrawsItsCurveInBuildMode)
{
    auto linear = path("1\nl\n0 0\n0 0 0 0 0 1 0 0\n10 1 0 0 0 1 0 0\n20 1 1 0 0 1 0 0\n");
    auto curved = path("1\nc\n1 0\n0 0 0 0 0 1 0 0\n10 1 0 0 0 1 0 0\n20 1 1 0 0 1 0 0\n");
    const struct {
        PathObject* path;
        int samples;
    } rows[] = {{linear.get(), 1}, {curved.get(), 8}};
    for (const auto& row : rows) {
        std::vector<PathObject::CurveVertex> vertices;
        {
            ZKMutex::Lock lock(row.path->mutex());
            vertices = row.path->internalCurveVertices();
        }
        ASSERT_EQ(vertices.size(), std::size_t(2 * row.samples + 1));
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            const bool segmentStart = i % std::size_t(row.samples) == 0 && i + 1 < vertices.size();
            EXPECT_EQ(vertices[i].colour[0], 255);
            EXPECT_EQ(vertices[i].colour[1], segmentStart ? 0 : 255) << i;
            EXPECT_EQ(vertices[i].colour[3], 255);
        }
        EXPECT_EQ(vertices.back().position[1], 1.0f);

        device.log().clear();
        row.path->setPosition(glm::dvec3(5, 0, 0));
        row.path->renderDesignMode();
        const std::string calls = logText();
        EXPECT_NE(calls.find("createVertexBuffer(" + std::to_string(3 * row.samples * 24) + ", 4, 1"),
                  std::string::npos)
            << calls;
        EXPECT_NE(calls.find("setRenderMode(6)"), std::string::npos);
        EXPECT_NE(calls.find("drawPrimitive(3, 0, " + std::to_string(2 * row.samples + 1) + ")"), std::string::npos)
            << calls;
        EXPECT_NE(calls.find("buffer.release"), std::string::npos) << "made and released per drawing";
    }
    // Nothing to draw but the placeholder without points, and nothing when
    // the device makes no buffer.
    auto empty = path("1\ne\n0 0\n");
    device.log().clear();
    empty->renderDesignMode();
    EXPECT_EQ(logText().find("drawPrimitive(3"), std::string::npos);
    device.setFailBufferCreation(true);
    device.log().clear();
    linear->renderDesignMode();
    EXPECT_EQ(logText().find("drawPrimitive(3"), std::string::npos);
}

TEST_F(PathTest, RegistersByNameAndRenamesAtTheNextLoad)
{
    auto first = path("1\ntour\n0 0\n0 0 0 0 0 1 0 0\n", 9);
    zk::UserContext* context = world.getUserContext(9);
    EXPECT_EQ(context->getPath("tour"), first);
    EXPECT_EQ(world.getUserContext(8)->getPath("tour"), nullptr) << "per owner";

    // Another path of that name replaces the registration.
    auto second = path("1\ntour\n0 0\n", 9);
    EXPECT_EQ(context->getPath("tour"), second);

    // The property editor renames it; the registration follows at the next load.
    struct Editor : zk::IPathObjectEditor {
        void setName(const std::string& n) override { name = n; }
        std::string getName() const override { return name; }
        void setPoints(PathObjectPoint*, size_t count) override { points = count; }
        void selectPoint(size_t) override {}
        void setCallbackHandler(Callbacks*) override {}
        void setObjectType(int type) override { objectType = type; }
        std::string name;
        size_t points = 0;
        int objectType = 0;
    } editor;
    zktest::ObjectPropertiesDouble properties;
    properties.show(zk::OBJECT_EDITOR_PATH);
    properties.path = &editor;
    first->setupPropertyEditor(&properties);
    EXPECT_EQ(editor.name, "tour");
    EXPECT_EQ(editor.points, 1u);
    EXPECT_EQ(editor.objectType, zkobjects::OBJECT_TYPE_PATH);
    editor.name = "grand\ntour"; // a line break cannot enter the data text
    EXPECT_TRUE(first->updateFromPropertyEditor(&properties));
    EXPECT_EQ(first->data(), "1\ngrand tour\n0 0\n0 0 0 0 0 0 0 0\n");
    EXPECT_EQ(context->getPath("grand tour"), nullptr);
    first->load(false);
    EXPECT_EQ(context->getPath("grand tour"), first);
    EXPECT_EQ(context->getPath("tour"), second) << "the other path's registration stays";

    std::weak_ptr<PathObject> gone = second;
    second.reset();
    EXPECT_EQ(context->getPath("tour"), nullptr) << "held weakly";
}

TEST_F(PathTest, APickBodyMarksTheInvisiblePath)
{
    auto subject = path(kBase);
    subject->setPosition(glm::dvec3(1, 2, 3));
    subject->updateRigidBody();
    const btRigidBody* body = subject->getCollisionObject();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->getCollisionShape()->getShapeType(), CONE_SHAPE_PROXYTYPE);
    EXPECT_EQ(body->getCollisionShape()->getMargin(), 0.0f);
    EXPECT_EQ(body->getUserPointer(), static_cast<zkobjects::BaseObject*>(subject.get()));
    const btVector3 at = body->getWorldTransform().getOrigin();
    EXPECT_FLOAT_EQ(at.y(), 2.025f);
    subject->setPosition(glm::dvec3(0, 0, 0));
    subject->updateRigidBody();
    EXPECT_EQ(subject->getCollisionObject(), body) << "made once";
    EXPECT_FLOAT_EQ(body->getWorldTransform().getOrigin().y(), 0.025f);
    EXPECT_EQ(subject->getSingleObjectEditorType(), 5);
    auto handler = subject->createBuildInputHandler();
    ASSERT_NE(dynamic_cast<zk::PathBuildInputHandler*>(handler.get()), nullptr);
    EXPECT_EQ(dynamic_cast<zk::PathBuildInputHandler*>(handler.get())->path(), subject);
}

TEST_F(PathTest, TheFrameReadsAPathWhileALoaderReplacesIt)
{
    auto subject = path(kBase);
    const std::string texts[] = {
        "1\na\n0 0\n0 0 0 0 0 1 0 0\n10 10 0 0 0 1 0 0\n",
        "1\nb\n1 1\n0 0 0 0 0 1 0 0\n5 0 0 5 0 1 0 0\n10 5 0 5 0 1 0 0\n20 0 0 0 0 1 0 0\n",
    };
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        for (int i = 0; !stop; ++i) {
            setData(*subject, texts[i % 2]);
            subject->load(false);
        }
    });
    for (int frame = 0; frame < 2000; ++frame) {
        const zkobjects::PathPoint p = subject->getInterpolatedPoint(float(frame % 25));
        ASSERT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.rotation.w));
        ASSERT_LE(std::fabs(p.position.x), 10.0);
    }
    stop = true;
    loader.join();
}

} // namespace
