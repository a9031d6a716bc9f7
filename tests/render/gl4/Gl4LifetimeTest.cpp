// The lifetime rule of device objects on the OpenGL 4 device: objects are
// counted by kind, a device released with live objects names them, and
// every kind of object may outlive its device (its GL names go with the
// device; its own release later touches neither GL nor the freed device).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "render/gl4/GL4Buffer.h"
#include "render/gl4/GL4Texture.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace gl4test {
namespace {

using namespace zkdeviceinterface;

// An object left behind by its device: what GL name it had, what its
// operations do afterwards, how it is finally released.
struct Survivor {
    // Zero means there is no buffer name to check: the test then skips the glIsBuffer checks, as
    // it does for the textures and the sky.
    GLuint bufferName = 0;
    GLuint textureName = 0;
    std::function<void()> useAfterDevice;
    // The only thing that frees the object, since the closures own nothing; the test stops if a
    // row leaves it unset.
    std::function<void()> release;
};

struct SurvivorRow {
    const char* what;
    // Compared with the whole captured output, newline included, so one extra or reworded line
    // fails the row.
    const char* report; // the device's line on standard error
    std::function<Survivor(Device&)> make;
};

// Serves both buffer rows. The GL name is read now, while the device lives, because the checks
// after its release need the old name.
Survivor bufferSurvivor(Buffer* buffer)
{
    Survivor s;
    auto* gl4 = dynamic_cast<zkgl4::GL4Buffer*>(buffer);
    s.bufferName = gl4 ? gl4->buffer() : 0;
    s.useAfterDevice = [buffer] {
        // Starts as its own address, which is not null, so the null check below proves that the
        // failed map cleared the pointer.
        void* mapped = &mapped;
        EXPECT_TRUE(buffer->map(&mapped, Buffer::MAP_WRITE)); // failure
        EXPECT_EQ(mapped, nullptr);
        const float data[3] = {1, 2, 3};
        // Neither this call nor unmap has a result that is checked; a GL error raised here would
        // surface in the glGetError check that ends the row.
        buffer->copy(0, sizeof data, data);
        buffer->unmap();
    };
    s.release = [buffer] { buffer->release(); };
    return s;
}

const SurvivorRow kSurvivors[] = {
    {"vertex buffer", "OpenGL 4: released with 1 live objects: 1 buffer\n",
     [](Device& d) {
         const float vertices[9] = {};
         return bufferSurvivor(d.createVertexBuffer(sizeof vertices, Device::VF_V3F, Device::USAGE_DYNAMIC, vertices));
     }},
    {"index buffer", "OpenGL 4: released with 1 live objects: 1 buffer\n",
     [](Device& d) {
         const uint16_t indices[3] = {0, 1, 2};
         return bufferSurvivor(d.createIndexBuffer(sizeof indices, Device::USAGE_STATIC, indices));
     }},
    {"texture", "OpenGL 4: released with 1 live objects: 1 texture\n",
     [](Device& d) {
         // This release() is the smart pointer's: it gives up ownership and keeps the object
         // alive. The one in the closure below is the texture's own.
         Texture* texture = makeSolidTexture(d, Device::TF_RGBA8, 4, 4, {1, 2, 3, 4}).release();
         Survivor s;
         s.textureName = dynamic_cast<zkgl4::BaseTexture*>(texture)->getTexture();
         s.useAfterDevice = [texture] { EXPECT_EQ(dynamic_cast<zkgl4::BaseTexture*>(texture)->getTexture(), 0u); };
         s.release = [texture] { texture->release(); };
         return s;
     }},
    {"dynamic texture", "OpenGL 4: released with 1 live objects: 1 dynamic texture\n",
     [](Device& d) {
         Device::DynamicTexture* texture = d.createDynamicTexture(Device::TF_BGRA8, 8, 8);
         Survivor s;
         s.textureName = dynamic_cast<zkgl4::BaseTexture*>(texture)->getTexture();
         s.useAfterDevice = [texture] {
             const uint8_t pixels[16] = {};
             // Needs the test's own capture to be finished, since GoogleTest allows one stderr
             // capture at a time.
             testing::internal::CaptureStderr();
             texture->copySubImage(pixels, 0, 0, 2, 2, 8);
             texture->resize(16, 16);
             EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
         };
         s.release = [texture] { texture->release(); };
         return s;
     }},
    {"sky (with its two dome buffers)", "OpenGL 4: released with 3 live objects: 2 buffer, 1 sky\n",
     [](Device& d) {
         ISky* sky = d.createSky();
         // Both names stay 0, so the glIs checks are skipped and the report has to do: one sky
         // plus two buffers makes 3 live objects.
         Survivor s;
         s.useAfterDevice = [sky] {
             sky->setSettings(SkySettings());
             sky->update(1000.0);
             sky->render(); // draws nothing
         };
         s.release = [sky] { sky->release(); };
         return s;
     }},
};

// Uses plain TEST because each row needs a device of its own to destroy. Order matters: make the
// object, destroy the device, check its report and the names, then use and release the object.
TEST(Gl4Lifetime, EveryKindOfObjectMayOutliveItsDevice)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    for (const SurvivorRow& row : kSurvivors) {
        SCOPED_TRACE(row.what);
        InitResult result;
        DevicePtr device = makeDevice(result);
        ASSERT_FALSE(result.hasErrors());
        Survivor survivor = row.make(*device);
        ASSERT_TRUE(survivor.release);
        if (survivor.bufferName) {
            EXPECT_TRUE(glIsBuffer(survivor.bufferName));
        }
        if (survivor.textureName) {
            EXPECT_TRUE(glIsTexture(survivor.textureName));
        }

        // Captures only the destruction, so messages from the set-up cannot mix with the report.
        testing::internal::CaptureStderr();
        device.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.report);
        // The GL names went with the device, while its context was current.
        if (survivor.bufferName) {
            EXPECT_FALSE(glIsBuffer(survivor.bufferName));
        }
        if (survivor.textureName) {
            EXPECT_FALSE(glIsTexture(survivor.textureName));
        }

        survivor.useAfterDevice();
        survivor.release();
        // One check covers the row's destruction, use and late release, as GL keeps an error flag
        // until it is read.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(Gl4Test, CountsLiveObjectsByKindThroughAFullFrameAndEndsWithNone)
{
    {
        // The inner block ends the owners' lives before the count of zero below, and before the
        // device is reset.
        BufferPtr quad = makeQuad(*device, -0.5f, -0.5f, 0.5f, 0.5f, -1.0f);
        TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {255, 0, 0, 255});
        DeviceUniquePtr<Device::DynamicTexture> page(device->createDynamicTexture(Device::TF_BGRA8, 4, 4));
        DeviceUniquePtr<ISky> sky(device->createSky());
        ASSERT_TRUE(quad && texture && page && sky);
        EXPECT_EQ(device->liveObjectCount(DeviceObjectKind::Buffer), 3u); // the quad and the dome's two
        EXPECT_EQ(device->liveObjectCount(DeviceObjectKind::Texture), 1u);
        EXPECT_EQ(device->liveObjectCount(DeviceObjectKind::DynamicTexture), 1u);
        EXPECT_EQ(device->liveObjectCount(DeviceObjectKind::Sky), 1u);
        EXPECT_EQ(device->liveObjectCount(DeviceObjectKind::MD5RenderData), 0u);
        EXPECT_EQ(device->liveObjectCount(), 6u);

        Handler handler;
        handler.opaque = [&](Device* d) {
            d->setTexture(texture.get(), Device::UNIT_COLOR);
            drawQuad(*d, quad.get());
            // Made and dropped inside the frame, as streamed content is.
            BufferPtr transient = makeQuad(*d, 0, 0, 1, 1, -2);
            // The three from above plus the transient quad; it goes when the handler returns, so
            // the total after the frame is 6 again.
            EXPECT_EQ(d->liveObjectCount(DeviceObjectKind::Buffer), 4u);
        };
        handler.background = [&](Device* d) {
            d->setTexture(page.get(), Device::UNIT_COLOR);
            sky->render();
        };
        frame(handler);
        EXPECT_EQ(device->liveObjectCount(), 6u);
    }
    EXPECT_EQ(device->liveObjectCount(), 0u);
    testing::internal::CaptureStderr();
    // Leaves the fixture's pointer null, so TearDown skips its own count; a device without live
    // objects is expected to print nothing.
    device.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Gl4Test, ObjectsRefusedAtCreationAreNotCounted)
{
    testing::internal::CaptureStderr();
    // Three refusals follow: a level without pixels, a dynamic texture in RGBA8 where the other
    // tests use BGRA8, and a buffer of zero bytes.
    Device::TextureLevel noData{4, 4, nullptr};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &noData, "broken"), nullptr);
    EXPECT_EQ(device->createDynamicTexture(Device::TF_RGBA8, 4, 4), nullptr);
    EXPECT_EQ(device->createVertexBuffer(0, Device::VF_V3F, 0, nullptr), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(device->liveObjectCount(), 0u);
}

} // namespace
} // namespace gl4test
