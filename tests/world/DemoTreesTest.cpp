// The demo village's trees in every renderer, seen from all around at three
// distances against the village's sky: no thin line of sky runs down through
// a crown, and no thin pale line stands on one. The trees are loaded from
// the demo's own object path into a World on each device (Mesa's llvmpipe
// for the OpenGL renderers, lavapipe with the validation layer for Vulkan),
// one device per renderer for every view, and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "objects/StandardObject.h"
#include "tests/support/Requirement.h"
#include "tests/world/LookAtCamera.h"
#include "tests/world/RendererTableWorld.h"
#include "tests/world/RgbaFrame.h"
#include "tools/testserver/DemoWorld.h"
#include "tools/testserver/Fixture.h"

namespace {

namespace ts = quelora::testserver;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr double kFovDegrees = 60.0;
// Directions around each tree, evenly spread and turned a little off the
// model's axes (a card along an axis is seen nearly edge-on from there).
constexpr int kDirections = 12;
constexpr double kFirstDirectionDegrees = 4.0;
// The share of the frame's height a tree fills, near, in the middle
// distance and far.
const std::pair<const char*, double> kDistances[] = {{"near", 0.75}, {"middle", 0.25}, {"far", 0.08}};
// The trees stand this far apart, each beyond the others' view distance.
constexpr double kTreesApart = 60.0;
// A pixel is the sky when no channel differs from the row's sky (read at
// the frame's left edge, where nothing stands) by more than this.
constexpr int kSkyTolerance = 24;
// A line: a run of this many rows or more of pixels, each at most
// kLineWidth wide and at most a column beside the one above.
constexpr int kLineRows = 4;
constexpr int kLineWidth = 2;
// A view shows its tree when at least this many pixels are the tree's.
constexpr int kFewestTreePixels = 12;

using Frame = worldtest::RgbaFrame;

// What a pixel of a view shows: the row's sky, the tree, or neither (a
// colour between them, nearer the sky's).
enum class Kind { Sky, Pale, Tree };

class View {
public:
    explicit View(const Frame& frame) : kinds_(static_cast<size_t>(kWidth) * kHeight, Kind::Sky)
    {
        const auto distance = [](const std::uint8_t* p, const double* q) {
            return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
        };
        // The tree's colour: the mean of what is not the sky.
        double tree[3] = {0, 0, 0};
        int count = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (!nearSky(frame, x, y)) {
                    for (int c = 0; c < 3; ++c)
                        tree[c] += frame.at(x, y)[c];
                    ++count;
                }
        for (double& c : tree)
            c /= std::max(count, 1);
        for (int y = 0; y < kHeight; ++y) {
            const double sky[3] = {double(frame.at(0, y)[0]), double(frame.at(0, y)[1]), double(frame.at(0, y)[2])};
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = frame.at(x, y);
                Kind& kind = kinds_[static_cast<size_t>(y) * kWidth + x];
                if (nearSky(frame, x, y))
                    kind = Kind::Sky;
                else
                    kind = distance(p, tree) < distance(p, sky) ? Kind::Tree : Kind::Pale;
                treePixels_ += kind == Kind::Tree;
            }
        }
    }

    int treePixels() const { return treePixels_; }
    Kind at(int x, int y) const
    {
        return x < 0 || x >= kWidth ? Kind::Sky : kinds_[static_cast<size_t>(y) * kWidth + x];
    }

    // Where a thin line of what is not the tree runs down between tree on
    // both sides (the sky seen through a crown), and where a thin pale line
    // stands on a crown with the sky on both sides (a crown's own tip is
    // the tree's colour).
    std::vector<std::string> lines() const
    {
        std::vector<std::string> found;
        const auto gap = [this](int x, int y) {
            return at(x, y) != Kind::Tree && within(x, y, Kind::Tree, -1) && within(x, y, Kind::Tree, 1);
        };
        const auto stem = [this](int x, int y) {
            return at(x, y) == Kind::Pale && within(x, y, Kind::Sky, -1) && within(x, y, Kind::Sky, 1);
        };
        for (const auto& [x, y, rows] : runs(gap))
            found.push_back("the sky through the crown, " + std::to_string(rows) + " rows down to " +
                            std::to_string(x) + "," + std::to_string(y));
        for (const auto& [x, y, rows] : runs(stem)) {
            // Standing on something wide (a crown), not hanging from it (a
            // trunk) nor standing alone.
            const bool onCrown = y + 1 < kHeight && at(x, y + 1) != Kind::Sky && !stem(x, y + 1);
            if (onCrown)
                found.push_back("a line over the crown, " + std::to_string(rows) + " rows up from " +
                                std::to_string(x) + "," + std::to_string(y));
        }
        return found;
    }

private:
    static bool nearSky(const Frame& frame, int x, int y)
    {
        const std::uint8_t* p = frame.at(x, y);
        const std::uint8_t* sky = frame.at(0, y);
        return std::abs(p[0] - sky[0]) <= kSkyTolerance && std::abs(p[1] - sky[1]) <= kSkyTolerance &&
               std::abs(p[2] - sky[2]) <= kSkyTolerance;
    }

    // A pixel of the kind lies at most kLineWidth columns to one side.
    bool within(int x, int y, Kind kind, int side) const
    {
        for (int d = 1; d <= kLineWidth; ++d)
            if (at(x + side * d, y) == kind)
                return true;
        return false;
    }

    struct Run {
        int x, y, rows; // the run's lowest pixel and its length
    };

    // The runs of at least kLineRows rows of pixels that pass `in`, each
    // row's pixel at most a column beside the one above; the lowest pixel
    // of each, once.
    template <typename In>
    std::vector<Run> runs(const In& in) const
    {
        std::vector<int> above(kWidth, 0);
        std::vector<int> here(kWidth, 0);
        std::vector<Run> ends;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                int longest = 0;
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && x + dx < kWidth)
                        longest = std::max(longest, above[x + dx]);
                here[x] = in(x, y) ? longest + 1 : 0;
            }
            if (y > 0)
                for (int x = 0; x < kWidth; ++x)
                    if (above[x] >= kLineRows && here[std::max(0, x - 1)] == 0 && here[x] == 0 &&
                        here[std::min(kWidth - 1, x + 1)] == 0)
                        ends.push_back({x, y - 1, above[x]});
            std::swap(above, here);
        }
        for (int x = 0; x < kWidth; ++x)
            if (above[x] >= kLineRows)
                ends.push_back({x, kHeight - 1, above[x]});
        return ends;
    }

    std::vector<Kind> kinds_;
    int treePixels_ = 0;
};

class DemoTreesTest : public testing::TestWithParam<worldtest::TableRenderer> {};

TEST_P(DemoTreesTest, NoLineOfSkyThroughOrAboveACrown)
{
    worldtest::RendererTableWorld renderer(GetParam(), kWidth, kHeight);
    ZKTEST_REQUIRE(renderer.missing().empty(), renderer.missing());
    ASSERT_NE(renderer.device(), nullptr);
    const std::string& home = renderer.home();
    ts::demo::StaticHttpServer objects(home + "/demo-trees");
    ts::demo::writeObjectPath(home + "/demo-trees");

    // The village's own settings (its sky among them), and its trees alone,
    // one of each kind, each far from the others.
    ts::Fixture fixture = ts::parseFixture(ts::demo::demoFixture(objects.url()));
    const ts::WorldFixture* village = fixture.findWorld(ts::demo::kWorldName);
    ASSERT_NE(village, nullptr);
    std::map<std::string, std::string> settings(village->settings.begin(), village->settings.end());
    std::vector<zk::ObjectData> trees;
    for (const std::string& model : ts::demo::treeModels()) {
        zk::ObjectData record;
        record.id = static_cast<int>(trees.size()) + 1;
        record.owner = 1;
        record.model = model;
        record.position = glm::dvec3(kTreesApart * static_cast<double>(trees.size() + 1), 0.0, 0.0);
        record.rotationAxis = glm::vec3(0.0f, 1.0f, 0.0f);
        trees.push_back(record);
    }
    ASSERT_FALSE(trees.empty());

    worldtest::LookAtCamera* camera = nullptr;
    renderer.makeWorld(settings, kFovDegrees, camera);
    const std::vector<std::shared_ptr<zkobjects::StandardObject>> built = renderer.loadObjects(trees);
    ASSERT_EQ(built.size(), trees.size()) << "the trees and their textures loaded";

    int faulty = 0;
    std::string faults;
    for (size_t t = 0; t < trees.size(); ++t) {
        const zkobjects::BaseObject::BoundingBox box = built[t]->boundingBox();
        const double height = box.maximum.y - box.minimum.y;
        const glm::dvec3 middle = trees[t].position + glm::dvec3(0.0, (box.minimum.y + box.maximum.y) / 2.0, 0.0);
        for (const auto& [distanceName, share] : kDistances) {
            const double distance = height / (2.0 * std::tan(kFovDegrees * std::numbers::pi / 360.0) * share);
            for (int k = 0; k < kDirections; ++k) {
                const double degrees = kFirstDirectionDegrees + 360.0 * k / kDirections;
                const double yaw = degrees * std::numbers::pi / 180.0;
                const glm::dvec3 eye = trees[t].position + glm::dvec3(std::sin(yaw), 0.0, std::cos(yaw)) * distance +
                                       glm::dvec3(0.0, World::kEyeHeight, 0.0);
                camera->lookAt(eye, middle);
                const Frame frame = renderer.drawFrame();
                const View view(frame);
                const std::vector<std::string> lines = view.lines();
                const std::string name = trees[t].model + " " + distanceName + " from " +
                                         std::to_string(int(std::lround(degrees))) + " degrees";
                EXPECT_GE(view.treePixels(), kFewestTreePixels) << name << ": the tree in view";
                if (!lines.empty()) {
                    if (faults.empty())
                        keepFrame(frame, home + "/tree-line-" + GetParam().name + ".ppm");
                    faults += "\n  " + name + ": " + lines.front();
                    ++faulty;
                }
            }
        }
    }
    EXPECT_EQ(faulty, 0) << "views with a line through or over a crown (the first kept in " << home << "/tree-line-"
                         << GetParam().name << ".ppm):" << faults;
}

INSTANTIATE_TEST_SUITE_P(Renderers, DemoTreesTest, testing::ValuesIn(worldtest::kTableRenderers),
                         worldtest::tableRendererName);

} // namespace
