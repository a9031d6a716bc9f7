// Particle emitters through the recording device: settings equality, the
// generic emitter's bursts, ring, movement, fading, colours and quads, its
// buffers (made where the device allows, map and bind failures), and the
// single-sprite emitter's acceptance, timing, shared quad and placement.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/particles/GenericParticleEmitter.h"
#include "engine/particles/SingleSpriteParticleEmitter.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using zk::engine::GenericParticleEmitter;
using zk::engine::ParticleEmitterSettings;
using zk::engine::SingleSpriteParticleEmitter;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

// With these axes back x up = (-1, 0, 0), so the expected corners of camera-facing quads can be
// worked out by hand.
const glm::vec3 kBack(0, 0, 1);
const glm::vec3 kUp(0, 1, 0);

// Time goes in as seconds while the settings count milliseconds, so a step of 0.25 advances a
// release time of 1000 by a quarter.
void step(zk::engine::ParticleEmitter& emitter, float seconds, const glm::vec3& ambient = glm::vec3(1))
{
    // The emitter stays at the origin, and glm::quat takes w first, so (1, 0, 0, 0) is the
    // identity rotation. Particle positions are thus free of any placement.
    emitter.update(glm::dvec3(0), glm::quat(1, 0, 0, 0), seconds, kBack, kUp, ambient);
}

// --- settings -------------------------------------------------------------------------

TEST(ParticleSettingsTest, EqualityTolerancesAndExactFields)
{
    // The defaults matter to the other tests, which set just the fields they need and leave the
    // rest as constructed.
    const ParticleEmitterSettings base;
    EXPECT_EQ(base.layer, 1);
    EXPECT_EQ(base.opacity, 1.0f);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(ParticleEmitterSettings&);
        bool equal;
    };
    // The pairs of 0.00005 and 0.001 bracket the tolerance for size and opacity: the smaller
    // change must compare equal, the larger must not. Texture, layer, flags and times are compared
    // exactly.
    const Case cases[] = {
        {"same", [](ParticleEmitterSettings&) {}, true},
        {"size by 0.00005", [](ParticleEmitterSettings& s) { s.sizeMax.y += 0.00005f; }, true},
        {"size by 0.001", [](ParticleEmitterSettings& s) { s.sizeMax.y += 0.001f; }, false},
        {"opacity by 0.00005", [](ParticleEmitterSettings& s) { s.opacity -= 0.00005f; }, true},
        {"opacity by 0.001", [](ParticleEmitterSettings& s) { s.opacity -= 0.001f; }, false},
        {"spin by 0.001", [](ParticleEmitterSettings& s) { s.spinMin.z = 0.001f; }, false},
        {"texture case", [](ParticleEmitterSettings& s) { s.texture = "Spark"; }, false},
        {"layer", [](ParticleEmitterSettings& s) { s.layer = 2; }, false},
        {"interpolate", [](ParticleEmitterSettings& s) { s.interpolate = true; }, false},
        {"fade out", [](ParticleEmitterSettings& s) { s.fadeOutTime = 1; }, false},
    };
    ParticleEmitterSettings reference;
    // Lower case on purpose: the "texture case" row then differs from the reference in the case of
    // one letter alone.
    reference.texture = "spark";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh copy, so a row tests its own change and not the sum of
        // those before it.
        ParticleEmitterSettings other = reference;
        c.change(other);
        EXPECT_EQ(reference == other, c.equal);
    }
}

TEST(ParticleSettingsTest, BoundingBoxIsTheVolume)
{
    // Declared before the emitters, so it is destroyed after them; they hold a pointer to it.
    zktest::RecordingDevice device;
    // Default settings have a volume of no extent, which gives a box with both corners at zero.
    GenericParticleEmitter plain(&device, ParticleEmitterSettings());
    EXPECT_EQ(plain.boundingBox().minimum, glm::vec3(0));
    EXPECT_EQ(plain.boundingBox().maximum, glm::vec3(0));
    ParticleEmitterSettings s;
    s.volumeMin = glm::vec3(-1, 0, -2);
    s.volumeMax = glm::vec3(1, 3, 2);
    GenericParticleEmitter boxed(&device, s);
    EXPECT_EQ(boxed.boundingBox().minimum, s.volumeMin);
    EXPECT_EQ(boxed.boundingBox().maximum, s.volumeMax);
}

// --- generic emitter --------------------------------------------------------------------

class GenericEmitterTest : public testing::Test {
protected:
    // A fixed seed makes draws from std::rand repeat from run to run and from test to test.
    void SetUp() override { std::srand(7); }

    // Minimum and maximum are set equal for each varied field, which leaves nothing to chance. The
    // emitter's own lifespan keeps its default, under which the bursts go on without end.
    static ParticleEmitterSettings burstEverySecond(int count)
    {
        ParticleEmitterSettings s;
        s.releaseTimeMin = s.releaseTimeMax = 1000;
        s.releaseCountMin = s.releaseCountMax = count;
        // 100 seconds, far beyond the time these tests step through, so no particle dies and the
        // live count shows releases alone.
        s.particleLifespan = 100000;
        s.sizeMin = s.sizeMax = glm::vec3(2, 2, 2);
        s.colorMin = s.colorMax = glm::vec3(1, 0.5f, 0);
        return s;
    }

    // One particle released at once, living `lifespan` ms.
    static ParticleEmitterSettings single(int lifespan)
    {
        ParticleEmitterSettings s;
        // The emitter's life of 1 ms is over within the first step of any test here, so the count
        // stays at one particle.
        s.emitterLifespan = 1;
        s.releaseCountMin = s.releaseCountMax = 1;
        s.particleLifespan = lifespan;
        s.sizeMin = s.sizeMax = glm::vec3(2, 2, 2);
        return s;
    }

    // The quads written by the last render (the buffer filled last).
    std::vector<GenericParticleEmitter::Vertex> lastQuads(const GenericParticleEmitter& emitter, int buffer)
    {
        // The caller names the buffer because the emitter fills its three in turn: after the first
        // render it is 0, after the second 1. Reading another one would give old or unwritten
        // vertices.
        auto* recorded = dynamic_cast<zktest::RecordingBuffer*>(emitter.vertexBuffer(buffer));
        // Four vertices for each live particle. The buffer itself has room for the full 300, so
        // only its filled front part is copied.
        std::vector<GenericParticleEmitter::Vertex> vertices(static_cast<std::size_t>(emitter.liveCount() * 4));
        std::memcpy(vertices.data(), recorded->contents().data(), vertices.size() * sizeof(vertices[0]));
        return vertices;
    }

    // googletest builds a new fixture for each test, so the log, caps and object counts start
    // afresh. The device also outlives the emitters, which are locals of the test bodies.
    zktest::RecordingDevice device;
};

TEST_F(GenericEmitterTest, ReleasesFiveEverySecondWithoutEnd)
{
    GenericParticleEmitter emitter(&device, burstEverySecond(5));
    // Two seconds would be enough for two bursts. They must neither release anything now nor count
    // towards the first release after start().
    step(emitter, 2.0f);
    EXPECT_EQ(emitter.liveCount(), 0); // stopped until started
    emitter.start();
    // Steps of 0.25 s: the first burst comes with the fourth step, at 1 s, not at the start. The
    // next ones follow at 2 s and 3 s.
    const int expected[] = {0, 0, 0, 5, 5, 5, 5, 10, 10, 10, 10, 15};
    for (int count : expected) {
        step(emitter, 0.25f);
        EXPECT_EQ(emitter.liveCount(), count);
    }
}

TEST_F(GenericEmitterTest, RingKeepsThreeHundredReplacingTheOldest)
{
    auto settings = burstEverySecond(200);
    // A speed of 1 along x makes the position tell the age: x equals the seconds a particle has
    // moved.
    settings.speedMin = settings.speedMax = glm::vec3(1, 0, 0);
    GenericParticleEmitter emitter(&device, settings);
    emitter.start();
    step(emitter, 1.0f); // 200 released, moved 1
    step(emitter, 1.0f); // 200 more: the 100 oldest replaced
    ASSERT_EQ(emitter.liveCount(), 300);
    // particle(i) counts from the oldest live one. Of 400 released, 300 stay: 0 to 99 are what is
    // left of the first burst, 100 to 299 are the second. A particle also moves in the step that
    // releases it, hence x = 1 for the newer ones and not 0.
    EXPECT_FLOAT_EQ(emitter.particle(0).position.x, 2.0f);   // from the first burst
    EXPECT_FLOAT_EQ(emitter.particle(100).position.x, 1.0f); // from the second
}

TEST_F(GenericEmitterTest, MovesWithTheVelocityBeforeTheStep)
{
    auto settings = single(10000);
    settings.speedMin = settings.speedMax = glm::vec3(0, 2, 0);
    settings.accelerationMin = settings.accelerationMax = glm::vec3(0, -1, 0);
    settings.spinMin = settings.spinMax = glm::vec3(0, 0, 90);
    GenericParticleEmitter emitter(&device, settings);
    emitter.start();
    step(emitter, 0.5f);
    step(emitter, 0.5f);
    // The first step moves by 2 x 0.5 = 1 and then slows to 1.5; the second moves by 0.75, giving
    // 1.75. Applying the acceleration before the move would give 1.25.
    EXPECT_FLOAT_EQ(emitter.particle(0).position.y, 2 * 0.5f + 1.5f * 0.5f);
    EXPECT_FLOAT_EQ(emitter.particle(0).velocity.y, 1.0f);
    // Spin is set in degrees per second but the particle's angle is in radians: 90 degrees for 1 s
    // is pi / 2.
    EXPECT_NEAR(emitter.particle(0).angle.z, 1.5707963f, 1e-5f);
}

TEST_F(GenericEmitterTest, FadesInAndOutOverTheParticlesLife)
{
    auto settings = single(2000);
    settings.fadeInTime = 500;
    settings.fadeOutTime = 500;
    GenericParticleEmitter emitter(&device, settings);
    emitter.start();
    // Ages run from 250 ms in steps of 250. At 250 the fade-in is half done: 255 x 0.5 = 127.5,
    // cut to 127. At 1750 half of the fade-out is left, 127 again. At 2000 and 2250 the particle
    // is invisible but still counted.
    const int alpha[] = {127, 255, 255, 255, 255, 255, 127, 0, 0};
    for (int expected : alpha) {
        step(emitter, 0.25f);
        ASSERT_EQ(emitter.liveCount(), 1);
        EXPECT_EQ(emitter.particle(0).color[3], expected);
    }
    // The tenth step, to 2500 ms, is the one that removes it, so liveCount() can include particles
    // whose life has just run out.
    step(emitter, 0.25f);
    EXPECT_EQ(emitter.liveCount(), 0);
}

TEST_F(GenericEmitterTest, InterpolatesFromMinimumToMaximum)
{
    auto settings = single(1000);
    settings.interpolate = true;
    settings.colorMin = glm::vec3(1, 0, 0);
    settings.colorMax = glm::vec3(0, 0, 1);
    // single() sets the minimum to 2 on each axis. Halfway through the life x is (2 + 4) / 2 = 3
    // and y is (2 + 6) / 2 = 4; differing maxima show that the axes are blended separately.
    settings.sizeMax = glm::vec3(4, 6, 0);
    GenericParticleEmitter emitter(&device, settings);
    emitter.start();
    step(emitter, 0.5f);
    EXPECT_EQ(emitter.particle(0).color[0], 127);
    EXPECT_EQ(emitter.particle(0).color[2], 127);
    EXPECT_FLOAT_EQ(emitter.particle(0).size.x, 3.0f);
    EXPECT_FLOAT_EQ(emitter.particle(0).size.y, 4.0f);
}

TEST_F(GenericEmitterTest, ColoursBeyondOneSaturate)
{
    auto settings = single(1000);
    settings.opacity = 3.0f;
    settings.colorMin = settings.colorMax = glm::vec3(1, 0.5f, 0.2f);
    settings.multiplyWorldAmbient = true;
    GenericParticleEmitter emitter(&device, settings);
    emitter.start();
    // The ambient light scales each channel: red 1 x 4 goes past the top, green 0.5 x 1 gives 127,
    // blue 0.2 x 0.5 = 0.1 gives 25.5, cut to 25. Alpha takes the opacity of 3 and must saturate
    // too.
    step(emitter, 0.1f, glm::vec3(4, 1, 0.5f));
    EXPECT_EQ(emitter.particle(0).color[3], 255);
    emitter.render();
    const auto quads = lastQuads(emitter, 0);
    EXPECT_EQ(quads[0].color[0], 255); // not wrapped to 4 x 255 mod 256
    EXPECT_EQ(quads[0].color[1], 127);
    EXPECT_EQ(quads[0].color[2], 25);
    EXPECT_EQ(quads[0].color[3], 255);
}

TEST_F(GenericEmitterTest, BgraDevicesSwapRedAndBlue)
{
    // Set before the emitter is constructed, so the emitter can see the capability from the start.
    device.caps().set(DeviceCaps::BGRA_VERTEX_COLORS);
    auto settings = single(1000);
    settings.colorMin = settings.colorMax = glm::vec3(1, 0, 0.5f);
    GenericParticleEmitter emitter(&device, settings);
    emitter.start();
    step(emitter, 0.1f);
    // Red 1 and blue 0.5 differ, so the swap shows: byte 0 holds blue, 127, and byte 2 holds red,
    // 255.
    EXPECT_EQ(emitter.particle(0).color[0], 127);
    EXPECT_EQ(emitter.particle(0).color[2], 255);
}

TEST_F(GenericEmitterTest, QuadCornersAndPanelAxes)
{
    struct Case {
        int type;
        glm::vec3 angle;
        glm::vec3 right, up;
    };
    // The angles {90, 90, 0} pin the order of the turns. The turn about y takes the x axis to -z,
    // and the turn about x after it takes that to +y. In the other order right would end at (0, 0,
    // -1).
    const Case cases[] = {
        {ParticleEmitterSettings::SPRITE, {0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, // back x up for back +z, up +y
        {ParticleEmitterSettings::FLAT_PANEL, {90, 90, 0}, {0, 1, 0}, {0, 0, 1}},
        {ParticleEmitterSettings::FLAT_PANEL, {0, 0, 90}, {0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto settings = single(1000);
        settings.particleType = c.type;
        settings.startAngleMin = settings.startAngleMax = c.angle;
        GenericParticleEmitter emitter(&device, settings);
        emitter.start();
        step(emitter, 0.1f);
        emitter.render();
        const auto quads = lastQuads(emitter, 0);
        // Size 2: the first corner is p - r + u, texture (1, 0).
        const glm::vec3 first(quads[0].position[0], quads[0].position[1], quads[0].position[2]);
        // Half of size 2 is 1, so the axes are used unscaled. For the sprite this gives (1, 1, 0).
        const glm::vec3 expected = -c.right + c.up;
        EXPECT_NEAR(first.x, expected.x, 1e-5f);
        EXPECT_NEAR(first.y, expected.y, 1e-5f);
        EXPECT_NEAR(first.z, expected.z, 1e-5f);
        EXPECT_EQ(quads[0].texCoord[0], 1.0f);
        EXPECT_EQ(quads[3].texCoord[1], 1.0f);
    }
}

TEST_F(GenericEmitterTest, DrawsWithBlendAndBothWindingsForDoublePanels)
{
    struct Case {
        int blend, type;
        Device::BLENDMODE mode;
        std::size_t draws;
    };
    // Blend 1 is additive, while 0 and 2 both come out as alpha. Type 3 is the double panel, which
    // takes a second draw to be seen from behind.
    const Case cases[] = {{1, 0, Device::BM_ADDITIVE, 1}, {0, 0, Device::BM_ALPHA, 1}, {2, 3, Device::BM_ALPHA, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend);
        auto settings = single(1000);
        settings.blend = c.blend;
        settings.particleType = c.type;
        GenericParticleEmitter emitter(&device, settings);
        emitter.start();
        step(emitter, 0.1f);
        // Cleared after the step so that the counts below cover this one render and nothing from
        // set-up.
        device.log().clear();
        emitter.render();
        ASSERT_EQ(device.log().count("drawIndexedPrimitive"), c.draws);
        // One particle is 4 vertices and 6 indices. The second draw starts at index 1800 = 300 x
        // 6, just after the front-facing quads of a full ring, where the same quads begin with
        // reversed winding.
        EXPECT_EQ(device.log().last("drawIndexedPrimitive")->args, c.draws == 2 ? "4, 1800, 6" : "4, 0, 6");
        const std::vector<std::string> blends = [&] {
            std::vector<std::string> b;
            for (const auto& call : device.log().calls())
                if (call.name == "setBlending")
                    b.push_back(call.args);
            return b;
        }();
        // Exactly two calls: the mode for the particles, then 1 afterwards, so the blending does
        // not leak into later draws.
        EXPECT_EQ(blends, (std::vector<std::string>{std::to_string(c.mode), "1"}));
    }
}

TEST_F(GenericEmitterTest, StopRemovesEveryParticle)
{
    GenericParticleEmitter emitter(&device, single(1000));
    emitter.start();
    step(emitter, 0.1f);
    emitter.stop();
    device.log().clear();
    emitter.render();
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 0u);
    // Time passing after stop() must not release anything either.
    step(emitter, 5.0f);
    EXPECT_EQ(emitter.liveCount(), 0);
}

TEST_F(GenericEmitterTest, BuffersAreMadeWhereTheDeviceAllows)
{
    // Without load-time buffers nothing is made on the loading thread.
    std::unique_ptr<GenericParticleEmitter> emitter;
    // Constructed on another thread than the device, to stand for loading in the background.
    std::thread loader([&] { emitter = std::make_unique<GenericParticleEmitter>(&device, single(1000)); });
    loader.join();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 0u);
    EXPECT_EQ(device.log().count("createIndexBuffer"), 0u);
    // The first render makes the buffers, here on the thread that created the device. No particle
    // is needed for that.
    emitter->render();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 3u);
    // 300 particles x 4 vertices x 24 bytes = 28800; a vertex is three position floats, four
    // colour bytes and two texture floats.
    EXPECT_EQ(device.log().last("createVertexBuffer")->args, "28800, 4, 1, 0");
    // 300 quads x 6 indices x 2 windings x 2 bytes = 7200.
    EXPECT_EQ(device.log().last("createIndexBuffer")->args, "7200, 0, 1");
    auto* indices = dynamic_cast<zktest::RecordingBuffer*>(emitter->indexBuffer());
    const auto* words = reinterpret_cast<const std::uint16_t*>(indices->contents().data());
    // Indices 6 to 11 are the second quad, on vertices 4 to 7. From 1800 on comes the first quad
    // again with each triangle's corners in reverse, 0 1 2 becoming 2 1 0.
    EXPECT_EQ(std::vector<int>(words + 6, words + 12), (std::vector<int>{4, 5, 6, 6, 5, 7}));
    EXPECT_EQ(std::vector<int>(words + 1800, words + 1806), (std::vector<int>{2, 1, 0, 3, 1, 2}));
    emitter.reset();

    zktest::RecordingDevice loadTime;
    loadTime.caps().set(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS);
    GenericParticleEmitter early(&loadTime, single(1000));
    EXPECT_EQ(loadTime.log().count("createVertexBuffer"), 3u);
}

TEST_F(GenericEmitterTest, MapFailureCopiesAndBindFailureReplacesTheBuffer)
{
    GenericParticleEmitter emitter(&device, single(1000));
    emitter.start();
    step(emitter, 0.1f);
    emitter.render(); // makes the buffers, fills buffer 0
    void* held = nullptr;
    // map() returns false on success. The mapping is kept open, which makes the next map of this
    // buffer fail.
    ASSERT_FALSE(emitter.vertexBuffer(1)->map(&held, 2)); // so that the emitter's map fails
    device.log().clear();
    emitter.render(); // fills buffer 1
    // The vertices arrive by a copy instead, and the frame is still drawn.
    EXPECT_EQ(device.log().count("buffer.copy"), 1u);
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 1u);

    // The failure is switched on only now, since the two renders before it had to bind their
    // buffers.
    device.setFailBinding(true);
    device.log().clear();
    const int before = device.created(zktest::ObjectKind::Buffer);
    emitter.render(); // buffer 2 cannot be bound: replaced, then nothing drawn
    EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), before + 1);
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 0u);
    // The depth mode must be put back even when the render gives up early, or whatever is drawn
    // next would inherit it.
    EXPECT_EQ(device.log().last("setDepthMode")->args, "1, 1");
}

// --- single sprite ------------------------------------------------------------------------

ParticleEmitterSettings stillSprite()
{
    ParticleEmitterSettings s;
    s.releaseCountMin = s.releaseCountMax = 1;
    // The release time equals the emitter's lifespan, so there is one release, at 2 s, and no
    // second one. With 5 s of life the sprite is there from 2 s to 7 s.
    s.emitterLifespan = s.releaseTimeMin = s.releaseTimeMax = 2000;
    s.particleLifespan = 5000;
    s.fadeInTime = 1000;
    // Width and height differ, so mixing up the axes would show.
    s.sizeMin = s.sizeMax = glm::vec3(2, 3, 1);
    s.colorMin = s.colorMax = glm::vec3(1, 0, 0);
    return s;
}

TEST(SingleSpriteTest, AcceptsOnlyWhatItDrawsLikeTheGenericEmitter)
{
    struct Case {
        const char* name;
        void (*change)(ParticleEmitterSettings&);
        bool supported;
    };
    // Each row departs from the accepted sprite in one respect. For "endless bursts" the three
    // times stay equal to each other, so it is the zero that is refused. Interpolation is refused
    // only if there is something to interpolate: with equal minimum and maximum it changes
    // nothing.
    const Case cases[] = {
        {"still sprite", [](ParticleEmitterSettings&) {}, true},
        {"release count maximum 2", [](ParticleEmitterSettings& s) { s.releaseCountMax = 2; }, false},
        {"fade-out", [](ParticleEmitterSettings& s) { s.fadeOutTime = 10; }, false},
        {"speed", [](ParticleEmitterSettings& s) { s.speedMin = glm::vec3(0, 0.001f, 0); }, false},
        {"double panel", [](ParticleEmitterSettings& s) { s.particleType = 3; }, false},
        {"flat panel", [](ParticleEmitterSettings& s) { s.particleType = 2; }, true},
        {"release times differ", [](ParticleEmitterSettings& s) { s.releaseTimeMax = 2500; }, false},
        {"endless bursts",
         [](ParticleEmitterSettings& s) { s.emitterLifespan = s.releaseTimeMin = s.releaseTimeMax = 0; }, false},
        {"interpolated colour",
         [](ParticleEmitterSettings& s) {
             s.interpolate = true;
             s.colorMax = glm::vec3(0, 0, 1);
         },
         false},
        {"interpolate without change", [](ParticleEmitterSettings& s) { s.interpolate = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = stillSprite();
        c.change(s);
        EXPECT_EQ(SingleSpriteParticleEmitter::checkSupport(s), c.supported);
    }
}

TEST(SingleSpriteTest, ShowsFromReleaseTimeFadesInAndVanishesAfterItsLife)
{
    zktest::RecordingDevice device;
    SingleSpriteParticleEmitter sprite(&device, stillSprite());
    sprite.render();
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 0u); // not started
    sprite.start();
    const struct {
        float seconds;
        bool drawn;
        float alpha;
    } rows[] = {{1.0f, false, 0},   {1.9f, false, 0},   {2.5f, true, 0.5f},
                {3.0f, true, 1.0f}, {6.5f, true, 1.0f}, {7.25f, false, 0}};
    double at = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        // The rows give absolute times and the step wants the difference, so the rows must stay in
        // ascending order. At 2.5 s the sprite is 0.5 s old, halfway through its fade-in of 1 s.
        step(sprite, static_cast<float>(row.seconds - at));
        at = row.seconds;
        device.log().clear();
        sprite.render();
        ASSERT_EQ(device.log().count("drawIndexedPrimitive"), row.drawn ? 1u : 0u);
        if (row.drawn) {
            // Colour and fade travel in the material because the quad is shared between emitters
            // and cannot hold values of one of them.
            EXPECT_NEAR(device.material().diffuse.a, row.alpha, 1e-5f);
            EXPECT_EQ(glm::vec3(device.material().ambient), glm::vec3(1, 0, 0)); // red whatever the draws
            EXPECT_NEAR(device.material().ambient.a, row.alpha, 1e-5f);
            EXPECT_EQ(device.renderMode(), Device::RM_MATERIALCOLOR);
        }
    }
    sprite.stop();
    device.log().clear();
    sprite.render();
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 0u);
}

TEST(SingleSpriteTest, EmittersOfADeviceShareOneQuadMadeOnTheRenderThread)
{
    zktest::RecordingDevice device;
    auto settings = stillSprite();
    std::unique_ptr<SingleSpriteParticleEmitter> a;
    std::unique_ptr<SingleSpriteParticleEmitter> b;
    std::thread loader([&] {
        a = std::make_unique<SingleSpriteParticleEmitter>(&device, settings);
        b = std::make_unique<SingleSpriteParticleEmitter>(&device, settings);
    });
    loader.join();
    EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), 0); // no buffer off the render thread
    for (auto* sprite : {a.get(), b.get()}) {
        sprite->start();
        // 2.5 s is past the release at 2 s, so both sprites really draw and need the quad.
        step(*sprite, 2.5f);
        sprite->render();
    }
    // One vertex and one index buffer for both emitters together, not for each.
    EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), 2);
    EXPECT_EQ(a->vertexBuffer(), b->vertexBuffer());
    // 128 bytes are four vertices of 32 bytes.
    EXPECT_EQ(device.log().calls().front().text(), "createVertexBuffer(128, 1, 0, 1)");
    a.reset();
    b.reset();
    // The quad goes with the last emitter that uses it; keeping it longer would leave live objects
    // on the device.
    EXPECT_EQ(device.live(), 0);

    device.caps().set(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS);
    SingleSpriteParticleEmitter c(&device, settings);
    // created() counts from the beginning and does not drop on release: 2 from before plus 2 new.
    // The quad freed above is not reused.
    EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), 4); // new ones, at once where allowed
}

// The preference that picks the single sprite must not change what is seen:
// both emitters place the quad's corners alike.
TEST(SingleSpriteTest, PanelsTurnLikeTheGenericEmitters)
{
    // The first two rows repeat the panel angles of the generic emitter's test with the same axes.
    // The third turns y by 30 degrees about x: (0, cos 30, sin 30).
    const struct {
        glm::vec3 angle;
        glm::vec3 x, y;
    } cases[] = {{{90, 90, 0}, {0, 1, 0}, {0, 0, 1}},
                 {{0, 0, 90}, {0, 1, 0}, {-1, 0, 0}},
                 {{30, 0, 0}, {1, 0, 0}, {0, 0.8660254f, 0.5f}}};
    zktest::RecordingDevice device;
    for (const auto& c : cases) {
        auto settings = stillSprite();
        settings.particleType = ParticleEmitterSettings::FLAT_PANEL;
        settings.startAngleMin = settings.startAngleMax = c.angle;
        // Size 1 leaves the matrix columns at unit length, so they compare directly with the axes.
        settings.sizeMin = settings.sizeMax = glm::vec3(1);
        SingleSpriteParticleEmitter sprite(&device, settings);
        // An update of zero seconds is enough to place the quad, even without start().
        sprite.update(glm::dvec3(5, 0, 0), glm::quat(1, 0, 0, 0), 0.0f, kBack, kUp, glm::vec3(1));
        // glm matrices are indexed by column: m[0] and m[1] are the quad's x and y axes, m[3] its
        // position.
        const glm::dmat4& m = sprite.worldMatrix();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(m[0][i], c.x[i], 1e-5);
            EXPECT_NEAR(m[1][i], c.y[i], 1e-5);
        }
        EXPECT_EQ(m[3], glm::dvec4(5, 0, 0, 1));
    }
}

TEST(SingleSpriteTest, SpriteFacesTheCameraAndTakesItsSize)
{
    zktest::RecordingDevice device;
    SingleSpriteParticleEmitter sprite(&device, stillSprite());
    sprite.update(glm::dvec3(1, 2, 3), glm::quat(1, 0, 0, 0), 0.0f, kBack, kUp, glm::vec3(1));
    // The quad spans -0.5 to 0.5, so this corner lies half the size from the centre: 1 across and
    // 1.5 up for a size of 2 by 3.
    const glm::dvec4 corner = sprite.worldMatrix() * glm::dvec4(0.5, 0.5, 0, 1);
    EXPECT_NEAR(corner.x, 1 - 1.0, 1e-9); // x axis back x up = -x, width 2
    EXPECT_NEAR(corner.y, 2 + 1.5, 1e-9);
    EXPECT_NEAR(corner.z, 3, 1e-9);
}

} // namespace
