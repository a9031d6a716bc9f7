// Masked surfaces in every renderer against the fixed-function one: where a
// mask leaves a texel fully transparent, what stands behind the surface
// shows through, whatever the scene draws after it. Two scenes, each inside
// an opaque wall under a plain sky: a picket fence around a bush (the fence
// drawn first, so its gaps are drawn before the bush behind them), and a
// tree of two crossed cards (the first card drawn before the half of the
// second behind it). Textures and masks come from an object path as the
// program loads them, with the mipmaps it makes. Each renderer draws every
// view; no pixel where the fixed-function renderer shows the fence, the
// bush or the leaves may show the wall or the sky instead.
//
// Then the demo village's welcome sign, given a grille by its action, in
// the village's own content, settings and views: drawn on the OpenGL 4
// renderer with anti-aliasing off and on, with and without another user's
// avatar drawn before it, and among the opaque objects (a pass where
// blending is off), and on the other renderers; each view with the sign and
// without it, the fixed-function renderer telling where its gaps are.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/labels/LabelRasteriser.h"
#include "tests/objectpath/textures/TextureFixtures.h"
#include "tests/support/Requirement.h"
#include "tests/world/LookAtCamera.h"
#include "tests/world/RendererTableWorld.h"
#include "tests/world/RgbaFrame.h"
#include "tools/testserver/DemoFiles.h"
#include "tools/testserver/DemoRwx.h"
#include "tools/testserver/DemoWorld.h"
#include "tools/testserver/Fixture.h"
#include "world/WorldTaskQueue.h"

namespace {

namespace demo = quelora::testserver::demo;
namespace ts = quelora::testserver;
using worldtest::RgbaFrame;
using worldtest::TableRenderer;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr double kFovDegrees = 60.0;
// Directions around each scene, evenly spread and turned a little off the
// models' axes (a card along an axis is seen edge-on from there).
constexpr int kDirections = 12;
constexpr double kFirstDirectionDegrees = 4.0;
// The scenes stand this far apart, each beyond the others' view distance.
constexpr double kScenesApart = 60.0;
constexpr int kTextureSize = 64;

// What a pixel shows, told by its colour: each surface has a pure colour of
// its own (lit by a white ambient light alone, so that only its brightness
// differs between renderers) and the sky is grey.
enum class Shows { Fence, Green, Wall, Sky, Mixed };

const char* nameOf(Shows shows)
{
    switch (shows) {
    case Shows::Fence:
        return "the fence";
    case Shows::Green:
        return "the bush or the leaves";
    case Shows::Wall:
        return "the wall";
    case Shows::Sky:
        return "the sky";
    default:
        return "a mixed colour";
    }
}

// A surface's colour: its channel at least this bright and at least this
// many times each other channel. The sky: channels at most this far apart.
constexpr int kBrightest = 48;
constexpr int kDominance = 3;
constexpr int kGreySpread = 24;

Shows classify(const std::uint8_t* p)
{
    const int r = p[0], g = p[1], b = p[2];
    if (std::max({r, g, b}) - std::min({r, g, b}) <= kGreySpread && std::max({r, g, b}) >= kBrightest)
        return Shows::Sky;
    const auto dominant = [](int c, int o1, int o2) {
        return c >= kBrightest && o1 * kDominance <= c && o2 * kDominance <= c;
    };
    if (dominant(r, g, b))
        return Shows::Fence;
    if (dominant(g, r, b))
        return Shows::Green;
    if (dominant(b, r, g))
        return Shows::Wall;
    return Shows::Mixed;
}

// A mask of 0 (fully transparent) and 255, rows from the top, from `solid`.
template <typename Solid>
std::string maskArchive(const std::string& name, const Solid& solid)
{
    std::vector<texfix::Bytes> rows;
    for (int y = 0; y < kTextureSize; ++y) {
        texfix::Bytes row;
        for (int x = 0; x < kTextureSize; ++x)
            row.push_back(solid(x, y) ? 1 : 0);
        rows.push_back(row);
    }
    const texfix::Bytes bitmap = texfix::makeBmp(kTextureSize, kTextureSize, 8, rows, {0, 255}, 2);
    return demo::zipStored({{name + ".bmp", std::string(bitmap.begin(), bitmap.end())}});
}

void writeColour(const std::string& path, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    texfix::Bytes pixels;
    for (int i = 0; i < kTextureSize * kTextureSize; ++i)
        pixels.insert(pixels.end(), {r, g, b});
    texfix::writeJpeg(path, kTextureSize, kTextureSize, 3, pixels);
}

// A card standing from (x0, z0) to (x1, z1), seen from both sides (the
// devices cull back faces), its texture repeated `repeat` times across.
void card(demo::Rwx& m, double x0, double z0, double x1, double z1, double y0, double y1, double repeat = 1)
{
    const double front[4][3] = {{x0, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z0}};
    const double back[4][3] = {{x1, y0, z1}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z1}};
    m.quad(front, repeat, 1).quad(back, repeat, 1);
}

// Sizes of the models, in world units.
constexpr double kFenceHalf = 0.25; // half the side of the square the fence closes
constexpr double kFenceHeight = 0.3;
constexpr double kBushHalf = 0.2; // half the width of a bush card
constexpr double kBushHeight = 0.4;
constexpr double kTreeHalf = 0.3; // half the width of a tree card
constexpr double kTreeHeight = 0.7;
constexpr double kWallRadius = 7.0;
constexpr double kWallHeight = 1.2;
constexpr int kWallSides = 16;

// The object path: a fence around a bush (one model: the fence's group
// first), a tree of two crossed cards, and a wall that closes a circle
// around either, facing in.
void writeObjectPath(const std::string& folder)
{
    demo::makeFolder(folder + "/models");
    demo::makeFolder(folder + "/textures");
    const auto model = [&](const std::string& name, const demo::Rwx& rwx) {
        demo::writeFile(folder + "/models/" + name + ".zip", demo::zipStored({{name + ".rwx", rwx.text()}}));
    };
    demo::Rwx pen;
    pen.material("fence", 1, 1, 1, "fencem");
    const double h = kFenceHalf;
    card(pen, -h, h, h, h, 0, kFenceHeight, 2);
    card(pen, h, h, h, -h, 0, kFenceHeight, 2);
    card(pen, h, -h, -h, -h, 0, kFenceHeight, 2);
    card(pen, -h, -h, -h, h, 0, kFenceHeight, 2);
    pen.material("bush", 1, 1, 1, "bushm");
    card(pen, -kBushHalf, 0, kBushHalf, 0, 0, kBushHeight);
    card(pen, 0, -kBushHalf, 0, kBushHalf, 0, kBushHeight);
    model("pen", pen);

    demo::Rwx tree;
    tree.material("leaves", 1, 1, 1, "leavesm");
    card(tree, -kTreeHalf, 0, kTreeHalf, 0, 0, kTreeHeight);
    card(tree, 0, -kTreeHalf, 0, kTreeHalf, 0, kTreeHeight);
    model("tree", tree);

    demo::Rwx wall;
    wall.material("wall");
    for (int i = 0; i < kWallSides; ++i) {
        const double a0 = 2.0 * std::numbers::pi * i / kWallSides;
        const double a1 = 2.0 * std::numbers::pi * (i + 1) / kWallSides;
        card(wall, kWallRadius * std::cos(a0), kWallRadius * std::sin(a0), kWallRadius * std::cos(a1),
             kWallRadius * std::sin(a1), 0, kWallHeight);
    }
    model("wall", wall);

    const std::string textures = folder + "/textures/";
    writeColour(textures + "fence.jpg", 255, 0, 0);
    writeColour(textures + "bush.jpg", 0, 255, 0);
    writeColour(textures + "leaves.jpg", 0, 255, 0);
    writeColour(textures + "wall.jpg", 0, 0, 255);
    constexpr int n = kTextureSize;
    // Four pickets with gaps as wide between them, on two rails.
    demo::writeFile(textures + "fencem.zip", maskArchive("fencem", [](int x, int y) {
                        const bool rail = (y >= n * 3 / 16 && y < n * 5 / 16) || (y >= n * 11 / 16 && y < n * 13 / 16);
                        return rail || (x % (n / 4)) < n / 8;
                    }));
    // A dome of leaves with a few holes.
    demo::writeFile(textures + "bushm.zip", maskArchive("bushm", [](int x, int y) {
                        const double dx = (x + 0.5 - n / 2.0) / (n / 2.0), dy = (n - y - 0.5) / double(n);
                        const bool hole = (x / 8 + y / 8) % 3 == 0 && (x % 8) < 6 && (y % 8) < 6;
                        return dx * dx + dy * dy < 1.0 && !hole;
                    }));
    // A round crown full of holes on a trunk.
    demo::writeFile(textures + "leavesm.zip", maskArchive("leavesm", [](int x, int y) {
                        const double dx = (x + 0.5 - n / 2.0) / (n / 2.0), dy = (y + 0.5 - n * 0.35) / (n * 0.35);
                        const bool crown = dx * dx + dy * dy < 1.0 && ((x / 8) + (y / 8) * 2) % 3 != 0;
                        const bool trunk = y >= n * 0.7 && std::abs(x + 0.5 - n / 2.0) < n / 16.0;
                        return crown || trunk;
                    }));
}

struct Scene {
    const char* name;
    const char* model;
    double height; // what the camera looks at the middle of
    double nearDistance;
    double farDistance;
};

const Scene kScenes[] = {
    {"the fence before the bush", "pen", kBushHeight, 0.75, 2.0},
    {"the two-card tree", "tree", kTreeHeight, 1.0, 3.0},
};

struct Views {
    std::vector<std::string> names;
    std::vector<RgbaFrame> frames;
};

// Every view of every scene on the renderer, in one order for all
// renderers. Leaves `views` empty when the renderer cannot start (skipped,
// or failed under CI) or the content does not load (failed).
void drawViews(const TableRenderer& renderer, Views& views)
{
    worldtest::RendererTableWorld drawn(renderer, kWidth, kHeight);
    ZKTEST_REQUIRE(drawn.missing().empty(), drawn.missing());
    ASSERT_NE(drawn.device(), nullptr);
    const std::string folder = drawn.home() + "/masked-surfaces";
    writeObjectPath(folder);
    demo::StaticHttpServer objects(folder);

    std::vector<zk::ObjectData> records;
    for (size_t s = 0; s < std::size(kScenes); ++s) {
        const glm::dvec3 where(kScenesApart * static_cast<double>(s + 1), 0.0, 0.0);
        for (const char* model : {kScenes[s].model, "wall"}) {
            zk::ObjectData record;
            record.id = static_cast<int>(records.size()) + 1;
            record.owner = 1;
            record.model = model;
            record.position = where;
            record.rotationAxis = glm::vec3(0.0f, 1.0f, 0.0f);
            records.push_back(record);
        }
    }
    // A white ambient light alone, a grey sky, and each scene beyond the
    // other's view distance.
    const std::map<std::string, std::string> settings = {
        {"objectpath", objects.url()},   {"override_visibility", "200"},   {"worldlight_ambient", "1 1 1"},
        {"worldlight_diffuse", "0 0 0"}, {"worldlight_specular", "0 0 0"}, {"sky", "1"},
        {"sky_color1", "0.6 0.6 0.6"},   {"sky_color2", "0.6 0.6 0.6"},    {"sky_color3", "0.6 0.6 0.6"},
        {"sky_color4", "0.6 0.6 0.6"},
    };
    worldtest::LookAtCamera* camera = nullptr;
    drawn.makeWorld(settings, kFovDegrees, camera);
    ASSERT_EQ(drawn.loadObjects(records).size(), records.size()) << "the scenes and their textures loaded";

    for (size_t s = 0; s < std::size(kScenes); ++s) {
        const Scene& scene = kScenes[s];
        const glm::dvec3 where(kScenesApart * static_cast<double>(s + 1), 0.0, 0.0);
        const glm::dvec3 middle = where + glm::dvec3(0.0, scene.height / 2.0, 0.0);
        for (const auto& [distanceName, distance] : {std::pair{"near", scene.nearDistance}, {"far", scene.farDistance}})
            for (int k = 0; k < kDirections; ++k) {
                const double degrees = kFirstDirectionDegrees + 360.0 * k / kDirections;
                const double yaw = degrees * std::numbers::pi / 180.0;
                camera->lookAt(where + glm::dvec3(std::sin(yaw), 0.0, std::cos(yaw)) * distance +
                                   glm::dvec3(0.0, World::kEyeHeight, 0.0),
                               middle);
                views.names.push_back(std::string(scene.name) + " " + distanceName + " from " +
                                      std::to_string(int(std::lround(degrees))) + " degrees");
                views.frames.push_back(drawn.drawFrame());
            }
    }
}

// The fixed-function renderer's views: what the others are held to. Drawn
// once per program.
const Views& referenceViews()
{
    static Views reference;
    if (reference.frames.empty())
        drawViews(worldtest::kTableRenderers[0], reference);
    return reference;
}

// A pixel whose 3 x 3 block shows one thing in the reference: not an edge,
// where the renderers may round a boundary a pixel apart.
bool wholeBlock(const RgbaFrame& frame, int x, int y, Shows shows)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (classify(frame.at(x + dx, y + dy)) != shows)
                return false;
    return true;
}

// A view shows its masked surfaces when at least this many pixels are theirs.
constexpr int kFewestMaskedPixels = 12;

class MaskedSurfacesTest : public testing::TestWithParam<TableRenderer> {};

TEST_P(MaskedSurfacesTest, HolesShowWhatStandsBehindTheSurface)
{
    const Views& reference = referenceViews();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(reference.frames.size(), std::size(kScenes) * 2 * kDirections);
    Views views;
    drawViews(GetParam(), views);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(views.frames.size(), reference.frames.size());

    const std::string kept = worldtest::prepareEnvironment() + "/masked-" + GetParam().name;
    int faultyViews = 0;
    int faultyPixels = 0;
    std::string faults;
    for (size_t v = 0; v < views.frames.size(); ++v) {
        const RgbaFrame& expected = reference.frames[v];
        const RgbaFrame& frame = views.frames[v];
        int masked = 0;
        int wrong = 0;
        std::string first;
        for (int y = 1; y + 1 < kHeight; ++y)
            for (int x = 1; x + 1 < kWidth; ++x) {
                const Shows shown = classify(expected.at(x, y));
                if (shown != Shows::Fence && shown != Shows::Green)
                    continue;
                ++masked;
                const Shows here = classify(frame.at(x, y));
                if (!wholeBlock(expected, x, y, shown) || (here != Shows::Wall && here != Shows::Sky))
                    continue;
                if (first.empty())
                    first = std::string(nameOf(here)) + " where " + nameOf(shown) + " stands, at " + std::to_string(x) +
                            "," + std::to_string(y);
                ++wrong;
            }
        EXPECT_GE(masked, kFewestMaskedPixels) << views.names[v] << ": the masked surfaces in view";
        if (wrong == 0)
            continue;
        if (faultyViews == 0) {
            keepFrame(expected, kept + "-reference.ppm");
            keepFrame(frame, kept + ".ppm");
        }
        faults += "\n  " + views.names[v] + ": " + std::to_string(wrong) + " pixels, the first " + first;
        ++faultyViews;
        faultyPixels += wrong;
    }
    EXPECT_EQ(faultyViews, 0) << faultyPixels << " pixels in " << faultyViews << " of " << views.frames.size()
                              << " views show what stands behind a masked surface (the first view kept in " << kept
                              << ".ppm):" << faults;
}

INSTANTIATE_TEST_SUITE_P(Renderers, MaskedSurfacesTest, testing::ValuesIn(worldtest::kTableRenderers),
                         worldtest::tableRendererName);

// --- the demo village's welcome sign --------------------------------------------

// The demo village as its server serves it (its object path, settings and
// objects), its welcome sign given a grille by its action. Each view is
// drawn with the sign and again after it was deleted: where the grille
// leaves a gap, a renderer must show there with the sign what it shows
// without it (the trees, the houses, the well behind), whatever it drew
// before the sign and in whichever pass the sign is drawn. Where the gaps
// are is told by the fixed-function renderer's two frames, which agree
// there.
constexpr const char* kGrilleAction = "create texture wall mask=grille";
constexpr const char* kSignModel = "sign.rwx";
constexpr const char* kPondModel = "pond.rwx";
// The middle of the sign's board above its foot, and the views: the
// entry point's distance and a near one, straight on and turned aside.
constexpr double kBoardHeight = 0.15;
constexpr double kViewRise = 0.05;
struct SignView {
    double yawDegrees; // from straight in front, turned towards the east
    double distance;
};
const SignView kSignViews[] = {{-30.0, 0.3}, {0.0, 0.3}, {30.0, 0.3}, {-15.0, 0.8}, {0.0, 0.8}, {15.0, 0.8}};
// Another user, standing beside the sign (out of its gaps), drawn before it.
constexpr int kOtherSession = 7;
constexpr int kOtherUser = 9;
constexpr double kOtherBeside = 0.6;
// Passes over the render tasks that upload the labels, each running every
// task queued (a pass queues none but what a task queues).
constexpr int kDrainRounds = 8;
// Samples a pixel with anti-aliasing on.
constexpr int kAntiAliasSamples = 4;
// Two frames of a renderer show the same at a pixel when no channel
// differs by more; the reference's two frames, where the grille is wholly
// transparent (not where its filtered edges let a little of it show).
constexpr int kSameTolerance = 24;
constexpr int kGapTolerance = 4;
// A view shows the sign's gaps when at least this many pixels are theirs.
constexpr int kFewestGapPixels = 12;

// Served with the village's textures: upright bars as wide as the gaps.
void writeVillage(const std::string& folder)
{
    demo::writeObjectPath(folder);
    constexpr int n = kTextureSize;
    demo::writeFile(folder + "/textures/grille.zip",
                    maskArchive("grille", [](int x, int) { return (x % (n / 8)) < n / 16; }));
}

struct SignCase {
    const char* name;
    const TableRenderer* renderer;
    int samples;      // 0: anti-aliasing off
    bool otherAvatar; // another user's avatar drawn before the sign
    bool opaquePass;  // the sign drawn among the opaque objects, blending off
};

struct SignViews {
    std::vector<std::string> names;
    std::vector<RgbaFrame> withSign;
    std::vector<RgbaFrame> withoutSign;
};

void drawSignViews(const SignCase& test, SignViews& views)
{
    worldtest::RendererTableWorld drawn(*test.renderer, kWidth, kHeight, test.samples);
    ZKTEST_REQUIRE(drawn.missing().empty(), drawn.missing());
    ASSERT_NE(drawn.device(), nullptr);
    const std::string folder = drawn.home() + "/masked-village";
    writeVillage(folder);
    demo::StaticHttpServer objects(folder);
    ts::Fixture fixture = ts::parseFixture(demo::demoFixture(objects.url()));
    const ts::WorldFixture* village = fixture.findWorld(demo::kWorldName);
    ASSERT_NE(village, nullptr);
    const std::map<std::string, std::string> settings(village->settings.begin(), village->settings.end());
    std::vector<zk::ObjectData> records;
    const zk::ObjectData* sign = nullptr;
    for (const ts::ObjectRecord& o : village->objects) {
        zk::ObjectData record;
        record.id = o.id;
        record.owner = o.owner;
        record.model = o.model;
        record.position = glm::dvec3(o.x, o.y, o.z);
        record.rotationAxis = glm::vec3(o.rotationX, o.rotationY, o.rotationZ);
        record.rotationAngle = o.rotationAngle; // radians, as the wire has it
        record.description = o.description;
        record.action = o.action;
        if (o.model == kSignModel)
            record.action = kGrilleAction;
        // The pond's water stays still: the two frames of a view are drawn
        // at different times.
        if (o.model == kPondModel)
            record.action.clear();
        records.push_back(record);
    }
    for (const zk::ObjectData& record : records)
        if (record.model == kSignModel)
            sign = &record;
    ASSERT_NE(sign, nullptr) << "the village has its welcome sign";

    worldtest::LookAtCamera* camera = nullptr;
    World& world = drawn.makeWorld(settings, kFovDegrees, camera);
    std::vector<std::shared_ptr<zkobjects::StandardObject>> built = drawn.loadObjects(records);
    ASSERT_EQ(built.size(), records.size()) << "the village and its textures loaded";
    std::shared_ptr<zkobjects::StandardObject> signObject = built[size_t(sign - records.data())];
    // The sign leaves the scene when the world lets it go: the test keeps
    // no other reference.
    built.clear();
    if (test.otherAvatar) {
        world.setAvatarsVisible(true);
        const glm::dvec3 beside = sign->position + glm::dvec3(kOtherBeside, 0.0, 0.0);
        world.avatarAdd(kOtherSession, "Carl", 0, glm::vec3(beside), glm::vec3(0.0f), kOtherUser, "", "");
        ASSERT_EQ(drawn.loadObjects(records).size(), records.size()) << "the avatar's model loaded";
    }
    if (test.opaquePass) {
        {
            ZKMutex::Lock lock(signObject->mutex());
            signObject->setTransparentLocked(false);
        }
        signObject->updateSceneHandle();
    }

    const glm::dvec3 board = sign->position + glm::dvec3(0.0, kBoardHeight, 0.0);
    const auto drawViews = [&](std::vector<RgbaFrame>& frames) {
        for (const auto& [yawDegrees, distance] : kSignViews) {
            const double yaw = yawDegrees * std::numbers::pi / 180.0;
            // The sign faces south, the way visitors come in.
            camera->lookAt(board + glm::dvec3(std::sin(yaw), 0.0, -std::cos(yaw)) * distance +
                               glm::dvec3(0.0, kViewRise, 0.0),
                           board);
            if (frames.size() >= views.names.size())
                views.names.push_back(std::to_string(int(std::lround(yawDegrees))) + " degrees at " +
                                      std::to_string(int(std::lround(distance * 100))) + " cm");
            frames.push_back(drawn.drawFrame());
        }
    };
    if (test.otherAvatar) {
        // The labels over the avatars (on their plates) are drawn into their
        // textures off the frame once a frame shows them: each view shows
        // its labels in both of its frames, not in the second alone.
        std::vector<RgbaFrame> asking;
        drawViews(asking);
        world.services()->labelRasteriser()->waitIdle();
        // Their textures go to the device through the world's render tasks,
        // a budget of them a frame: on a loaded machine a frame's budget
        // ends before them, and a view's first frame would lack a label its
        // second shows. All of them run here, whatever they take.
        const auto tasks = std::dynamic_pointer_cast<zk::WorldTaskQueue>(world.renderTaskQueue());
        ASSERT_NE(tasks, nullptr);
        tasks->drain(kDrainRounds);
        ASSERT_EQ(tasks->size(), 0u) << "render tasks still queued";
    }
    drawViews(views.withSign);
    signObject.reset();
    world.deleteObject(sign->id);
    drawViews(views.withoutSign);
}

bool sameAt(const RgbaFrame& a, const RgbaFrame& b, int x, int y, int tolerance = kSameTolerance)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > tolerance)
            return false;
    return true;
}

// The pixels of a gap of the grille in the reference: inside the box of
// what the sign changes, and with their 3 x 3 block unchanged by it (not
// an edge, where the renderers may round a bar a pixel apart).
std::vector<std::pair<int, int>> gapPixels(const RgbaFrame& withSign, const RgbaFrame& withoutSign)
{
    int left = kWidth, right = -1, top = kHeight, bottom = -1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (!sameAt(withSign, withoutSign, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    std::vector<std::pair<int, int>> gaps;
    for (int y = std::max(top, 1); y <= std::min(bottom, kHeight - 2); ++y)
        for (int x = std::max(left, 1); x <= std::min(right, kWidth - 2); ++x) {
            bool gap = true;
            for (int dy = -1; dy <= 1 && gap; ++dy)
                for (int dx = -1; dx <= 1 && gap; ++dx)
                    gap = sameAt(withSign, withoutSign, x + dx, y + dy, kGapTolerance);
            if (gap)
                gaps.emplace_back(x, y);
        }
    return gaps;
}

const TableRenderer& tableRenderer(int number)
{
    for (const TableRenderer& renderer : worldtest::kTableRenderers)
        if (renderer.number == number)
            return renderer;
    return worldtest::kTableRenderers[0];
}

const SignCase kSignCases[] = {
    {"OpenGL4", &tableRenderer(zkdeviceinterface::RENDERER_OPENGL4), 0, false, false},
    {"OpenGL4AfterAnAvatar", &tableRenderer(zkdeviceinterface::RENDERER_OPENGL4), 0, true, false},
    {"OpenGL4AntiAliased", &tableRenderer(zkdeviceinterface::RENDERER_OPENGL4), kAntiAliasSamples, false, false},
    {"OpenGL4AntiAliasedAfterAnAvatar", &tableRenderer(zkdeviceinterface::RENDERER_OPENGL4), kAntiAliasSamples, true,
     false},
    {"OpenGL4InTheOpaquePass", &tableRenderer(zkdeviceinterface::RENDERER_OPENGL4), 0, false, true},
    {"PerPixelGL", &tableRenderer(zkdeviceinterface::RENDERER_PER_PIXEL_GL), 0, false, false},
    {"Gles2Style", &tableRenderer(zkdeviceinterface::RENDERER_GLES2_STYLE), 0, false, false},
    {"Vulkan", &tableRenderer(zkdeviceinterface::RENDERER_VULKAN), 0, false, false},
    {"VulkanInTheOpaquePass", &tableRenderer(zkdeviceinterface::RENDERER_VULKAN), 0, false, true},
};

// The fixed-function renderer's views of the sign: where its gaps are.
// Drawn once per program.
const SignViews& referenceSignViews()
{
    static SignViews reference;
    if (reference.withSign.empty())
        drawSignViews({"FixedFunctionGL", &worldtest::kTableRenderers[0], 0, false, false}, reference);
    return reference;
}

class MaskedSignTest : public testing::TestWithParam<SignCase> {};

TEST_P(MaskedSignTest, GapsOfTheVillageSignShowWhatStandsBehind)
{
    const SignViews& reference = referenceSignViews();
    if (IsSkipped() || HasFatalFailure())
        return;
    SignViews views;
    drawSignViews(GetParam(), views);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(views.withSign.size(), reference.withSign.size());
    ASSERT_EQ(views.withoutSign.size(), reference.withoutSign.size());

    const std::string kept = worldtest::prepareEnvironment() + "/masked-sign-" + GetParam().name;
    int faultyViews = 0;
    std::string faults;
    for (size_t v = 0; v < views.withSign.size(); ++v) {
        const std::vector<std::pair<int, int>> gaps = gapPixels(reference.withSign[v], reference.withoutSign[v]);
        EXPECT_GE(int(gaps.size()), kFewestGapPixels) << views.names[v] << ": the grille's gaps in view";
        int hidden = 0;
        std::string first;
        for (const auto& [x, y] : gaps) {
            if (sameAt(views.withSign[v], views.withoutSign[v], x, y))
                continue;
            if (first.empty())
                first = std::to_string(x) + "," + std::to_string(y);
            ++hidden;
        }
        if (hidden == 0)
            continue;
        if (faultyViews == 0) {
            keepFrame(views.withSign[v], kept + ".ppm");
            keepFrame(views.withoutSign[v], kept + "-without-sign.ppm");
        }
        faults += "\n  " + views.names[v] + ": " + std::to_string(hidden) + " of " + std::to_string(gaps.size()) +
                  " gap pixels, the first at " + first;
        ++faultyViews;
    }
    EXPECT_EQ(faultyViews, 0) << "views where the sign's grille hides what stands behind its gaps (the first kept in "
                              << kept << ".ppm):" << faults;
}

INSTANTIATE_TEST_SUITE_P(Village, MaskedSignTest, testing::ValuesIn(kSignCases),
                         [](const testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

} // namespace
