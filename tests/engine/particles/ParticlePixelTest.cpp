// Particles drawn by the OpenGL 4 device on llvmpipe and read back: a
// sprite in its colour, additive blending over what is behind, a fading
// particle, and the single-sprite emitter drawing the same pixels as the
// generic one for the same settings. The camera is the test bed's: at the
// origin looking down -z, 90 degrees, 64 x 64 pixels.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "engine/particles/GenericParticleEmitter.h"
#include "engine/particles/SingleSpriteParticleEmitter.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace {

using gl4test::srgbByte;
using zk::engine::ParticleEmitterSettings;
using zkdeviceinterface::Device;

constexpr int kTolerance = 3;

// One still particle at (0, 0, -2), 1 x 1, born at once and living long.
ParticleEmitterSettings sprite(const glm::vec3& colour)
{
    ParticleEmitterSettings s;
    s.releaseCountMin = s.releaseCountMax = 1;
    s.emitterLifespan = s.releaseTimeMin = s.releaseTimeMax = 1;
    s.particleLifespan = 60000;
    s.sizeMin = s.sizeMax = glm::vec3(1, 1, 1);
    s.colorMin = s.colorMax = colour;
    return s;
}

class ParticlePixelTest : public gl4test::Gl4Test {
protected:
    void SetUp() override
    {
        Gl4Test::SetUp();
        if (device) {
            white = gl4test::makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {255, 255, 255, 255});
            quad = gl4test::makeQuad(*device, -8, -8, 8, 8, -6);
        }
    }

    void TearDown() override
    {
        white.reset();
        quad.reset();
        Gl4Test::TearDown();
    }

    // Advances the emitter by `seconds`, then draws an optional blue wall
    // behind and the emitter in the transparent pass, as the objects do.
    void draw(zk::engine::ParticleEmitter& emitter, float seconds, bool wall)
    {
        emitter.update(glm::dvec3(0, 0, -2), glm::quat(1, 0, 0, 0), seconds, glm::vec3(0, 0, 1), glm::vec3(0, 1, 0),
                       glm::vec3(1));
        gl4test::Handler handler;
        handler.opaque = [&](Device* d) {
            if (!wall)
                return;
            d->setWorldMatrix(glm::dmat4(1.0));
            gl4test::solidColour(d, glm::vec4(0, 0, 1, 1));
            gl4test::drawQuad(*d, quad.get());
        };
        handler.transparent = [&](Device* d) {
            d->setTexture(white.get(), Device::UNIT_COLOR);
            d->setTexture(nullptr, Device::UNIT_MASK);
            emitter.render();
        };
        frame(handler);
    }

    static void expectPixel(int x, int y, int r, int g, int b)
    {
        const auto p = gl4test::readPixel(x, y);
        EXPECT_NEAR(p[0], r, kTolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[1], g, kTolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[2], b, kTolerance) << "at " << x << "," << y;
    }

    gl4test::TexturePtr white;
    gl4test::BufferPtr quad;
};

TEST_F(ParticlePixelTest, SpriteShowsItsColourWhereItIs)
{
    zk::engine::GenericParticleEmitter emitter(device.get(), sprite({1, 0.5f, 0}));
    emitter.start();
    draw(emitter, 0.01f, false);
    // 1 x 1 at depth 2 covers pixels 24 to 40.
    expectPixel(32, 32, 255, srgbByte(127 / 255.0), 0);
    expectPixel(12, 32, 0, 0, 0);
}

TEST_F(ParticlePixelTest, AdditiveBlendingAddsToWhatIsBehind)
{
    auto settings = sprite({1, 0, 0});
    settings.blend = ParticleEmitterSettings::BLEND_ADDITIVE;
    zk::engine::GenericParticleEmitter emitter(device.get(), settings);
    emitter.start();
    draw(emitter, 0.01f, true);
    expectPixel(32, 32, 255, 0, 255);
    expectPixel(12, 32, 0, 0, 255);
}

TEST_F(ParticlePixelTest, FadingParticleIsBlendedByItsAlpha)
{
    auto settings = sprite({1, 0, 0});
    settings.fadeInTime = 1000;
    zk::engine::GenericParticleEmitter emitter(device.get(), settings);
    emitter.start();
    draw(emitter, 0.5f, true); // half faded in
    const auto p = gl4test::readPixel(32, 32);
    EXPECT_NEAR(p[0], srgbByte(127 / 255.0), 4);
    EXPECT_NEAR(p[2], srgbByte(128 / 255.0), 4);
}

// "single_sprite_pe" chooses between the two; for settings the single
// sprite accepts, both must look the same, panels and fading included.
TEST_F(ParticlePixelTest, SingleSpriteDrawsWhatTheGenericEmitterDraws)
{
    struct Case {
        const char* name;
        std::function<void(ParticleEmitterSettings&)> change;
        float seconds;
    };
    const Case cases[] = {
        {"sprite", [](ParticleEmitterSettings&) {}, 0.01f},
        {"facer", [](ParticleEmitterSettings& s) { s.particleType = ParticleEmitterSettings::FACER; }, 0.01f},
        {"turned panel",
         [](ParticleEmitterSettings& s) {
             s.particleType = ParticleEmitterSettings::FLAT_PANEL;
             s.startAngleMin = s.startAngleMax = glm::vec3(30, 20, 45);
             s.sizeMin = s.sizeMax = glm::vec3(1.5f, 0.75f, 1);
         },
         0.01f},
        {"half opaque", [](ParticleEmitterSettings& s) { s.opacity = 0.5f; }, 0.01f},
        {"fading in", [](ParticleEmitterSettings& s) { s.fadeInTime = 1000; }, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = sprite({0, 1, 0.5f});
        c.change(settings);
        ASSERT_TRUE(zk::engine::SingleSpriteParticleEmitter::checkSupport(settings));
        std::vector<std::array<uint8_t, 4>> generic;
        {
            zk::engine::GenericParticleEmitter emitter(device.get(), settings);
            emitter.start();
            draw(emitter, c.seconds, true);
            for (int y = 4; y < 64; y += 8)
                for (int x = 4; x < 64; x += 8)
                    generic.push_back(gl4test::readPixel(x, y));
        }
        zk::engine::SingleSpriteParticleEmitter single(device.get(), settings);
        single.start();
        draw(single, c.seconds, true);
        std::size_t i = 0;
        for (int y = 4; y < 64; y += 8)
            for (int x = 4; x < 64; x += 8, ++i) {
                const auto p = gl4test::readPixel(x, y);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(p[k], generic[i][k], 4) << "at " << x << "," << y;
            }
    }
}

} // namespace
