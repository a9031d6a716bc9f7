// The frame order every device keeps, seen through the recording device,
// and the recording device's own promises (objects counted, camera maths).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "render/device/CameraMath.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using zkdeviceinterface::Device;
using zkdeviceinterface::SceneDescription;
using zktest::ObjectKind;
using zktest::RecordingDevice;
using zktest::RecordingRenderHandler;

// Builds the camera shared by the tests below: at (1, 2, 3), looking down -z, with a 90 degree
// vertical field of view, so that the expected positions can be worked out by hand.
SceneDescription sceneLookingDownZ()
{
    SceneDescription scene;
    scene.camera.projection.kind = zkdeviceinterface::PROJECTION_PERSPECTIVE;
    scene.camera.projection.params[0] = 2.0f; // aspect
    scene.camera.projection.params[1] = glm::radians(90.0f);
    // The near and far distances, 0.1 and 100; the frustum and picking checks below depend on
    // them.
    scene.camera.projection.params[2] = 0.1f;
    scene.camera.projection.params[3] = 100.0f;
    // A view matrix moves the world and not the camera, so a camera at (1, 2, 3) needs the negated
    // translation.
    scene.camera.viewMatrix = glm::translate(glm::dmat4(1.0), glm::dvec3(-1.0, -2.0, -3.0));
    return scene;
}

TEST(FrameOrder, CallbacksAndDeviceStepsInterleaveInTheFixedOrder)
{
    RecordingDevice device;
    // The handler writes into the device's own log, which puts callbacks and device steps into one
    // sequence whose order can be compared.
    RecordingRenderHandler handler(device.log());
    const SceneDescription scene = sceneLookingDownZ();
    EXPECT_TRUE(device.renderFrame(scene, &handler));
    const std::vector<std::string> expected = {
        "renderFrame",
        "frame.camera",
        "handler.updateScene",
        "handler.renderOpaqueDeferred",
        "handler.renderOpaqueForward",
        "frame.backgroundView",
        "setDepthMode",
        "handler.renderBackground",
        "setDepthMode",
        "frame.fullView",
        "handler.renderTransparencies",
        "handler.render2D",
        "frame.present",
    };
    EXPECT_EQ(device.log().names(), expected);
    const auto& calls = device.log().calls();
    // Index 6 is the setDepthMode before the background and index 8 the one after it. The second
    // argument is the depth write: off, so that the background leaves no depth behind, then on
    // again for the later passes.
    EXPECT_EQ(calls[6].args, "1, 0");
    EXPECT_EQ(calls[8].args, "1, 1");
}

// The handler sees the view without translation only in the background
// pass, and the frustum of the frame's camera.
class ViewProbe final : public zkdeviceinterface::IRenderHandler {
public:
    // Kept for the checks after the frame; this callback receives no device, so it adds no entry
    // to views.
    void updateScene(const zkmath::Frustum& frustum) override { frustum_ = frustum; }
    void renderOpaqueDeferred(Device* device) override { views.push_back(view(device)); }
    void renderOpaqueForward(Device* device) override { views.push_back(view(device)); }
    void renderBackground(Device* device) override
    {
        views.push_back(view(device));
        // Read during the callback, because the device switches depth writing back on as soon as
        // the pass is over.
        depthWriteInBackground = static_cast<RecordingDevice*>(device)->depthWrite();
    }
    void renderTransparencies(Device* device) override
    {
        views.push_back(view(device));
        depthWriteInTransparencies = static_cast<RecordingDevice*>(device)->depthWrite();
    }
    void render2D(Device* device) override { views.push_back(view(device)); }

    // The cast is unchecked, so a probe may only be given to a RecordingDevice.
    static glm::dmat4 view(Device* device) { return static_cast<RecordingDevice*>(device)->view(); }
    zkmath::Frustum frustum_;
    // One entry per pass in frame order: 0 deferred, 1 forward, 2 background, 3 transparencies, 4
    // 2D.
    std::vector<glm::dmat4> views;
    // Both flags start at the opposite of the expected value, so a pass that never runs fails the
    // test instead of slipping through.
    bool depthWriteInBackground = true;
    bool depthWriteInTransparencies = false;
};

TEST(FrameOrder, BackgroundPassHasTheViewWithoutTranslation)
{
    RecordingDevice device;
    ViewProbe probe;
    SceneDescription scene = sceneLookingDownZ();
    // With a translation alone, the background view would be the identity, and a device that
    // simply reset the matrix would pass. The rotation shows that the upper 3 x 3 part is kept.
    scene.camera.viewMatrix = glm::rotate(glm::dmat4(1.0), 0.5, glm::dvec3(0, 1, 0)) * scene.camera.viewMatrix;
    device.renderFrame(scene, &probe);
    // Stops here if a pass is missing, since the checks below index the vector directly.
    ASSERT_EQ(probe.views.size(), 5u);
    glm::dmat4 rotationOnly = scene.camera.viewMatrix;
    // glm stores matrices by column, so column 3 is the translation; (0, 0, 0, 1) removes it and
    // leaves the rotation alone.
    rotationOnly[3] = glm::dvec4(0, 0, 0, 1);
    EXPECT_EQ(probe.views[0], scene.camera.viewMatrix);
    EXPECT_EQ(probe.views[1], scene.camera.viewMatrix);
    EXPECT_EQ(probe.views[2], rotationOnly);
    EXPECT_EQ(probe.views[3], scene.camera.viewMatrix);
    EXPECT_EQ(probe.views[4], scene.camera.viewMatrix);
    EXPECT_FALSE(probe.depthWriteInBackground);
    EXPECT_TRUE(probe.depthWriteInTransparencies);

    // The frustum is the camera's: the camera sits at (1, 2, 3) looking down -z.
    RecordingDevice plain;
    ViewProbe plainProbe;
    plain.renderFrame(sceneLookingDownZ(), &plainProbe);
    // The camera is at z = 3, so z = -5 is 8 units ahead and inside the range 0.1 to 100. Below, z
    // = 10 is 7 units behind it, and z = -200 is 203 units ahead, too far past the far plane for a
    // radius of 1 to reach back.
    EXPECT_TRUE(plainProbe.frustum_.isSphereInFrustum(glm::vec3(1.0f, 2.0f, -5.0f), 0.1f));
    EXPECT_FALSE(plainProbe.frustum_.isSphereInFrustum(glm::vec3(1.0f, 2.0f, 10.0f), 0.1f));
    EXPECT_FALSE(plainProbe.frustum_.isSphereInFrustum(glm::vec3(1.0f, 2.0f, -200.0f), 1.0f));
}

TEST(FrameOrder, NullHandlerStillPresents)
{
    RecordingDevice device;
    EXPECT_TRUE(device.renderFrame(sceneLookingDownZ(), nullptr));
    // Without a handler the passes drop out together with the view and depth changes around them;
    // the camera and the present remain.
    EXPECT_EQ(device.log().names(), (std::vector<std::string>{"renderFrame", "frame.camera", "frame.present"}));
}

// --- recording device ------------------------------------------------------------

TEST(RecordingDeviceObjects, CountsEveryKindCreatedAndReleased)
{
    RecordingDevice device;
    // Without these two switches createSky and createMD5RenderData return null, as the base class
    // does.
    device.setProvidesSky(true);
    device.setProvidesMD5(true);
    unsigned char pixels[16] = {1, 2, 3, 4};
    Device::TextureLevel level{2, 2, pixels};

    auto* buffer = device.createVertexBuffer(48, Device::VF_V3F, 1, nullptr);
    auto* texture = device.createTexture(Device::TF_RGBA8, 1, &level, "wall");
    auto* dynamic = device.createDynamicTexture(Device::TF_BGRA8, 4, 4);
    auto* sky = device.createSky();
    zkdeviceinterface::MD5DataDescription description;
    auto* data = device.createMD5RenderData(description);
    ASSERT_TRUE(buffer && texture && dynamic && sky && data);
    // The instance is made by the render data and not by the device, yet the device counts it:
    // five objects created directly and this one make six.
    auto* instance = data->createInstance();
    EXPECT_EQ(device.live(), 6);
    // Labels are numbered per kind: the texture is the second object made but still the first
    // texture.
    EXPECT_EQ(zktest::objectLabel(texture), "texture#1");

    instance->release();
    data->release();
    sky->release();
    dynamic->release();
    texture->release();
    buffer->release();
    for (ObjectKind kind : {ObjectKind::Buffer, ObjectKind::Texture, ObjectKind::DynamicTexture, ObjectKind::Sky,
                            ObjectKind::MD5RenderData, ObjectKind::MD5Instance}) {
        EXPECT_EQ(device.created(kind), 1);
        EXPECT_EQ(device.released(kind), 1);
    }
    EXPECT_EQ(device.live(), 0);
}

TEST(RecordingDeviceObjects, ReleaseNamesLiveObjectsByKindAndEveryKindMayOutliveTheDevice)
{
    // Held by pointer so that the test can destroy the device while its objects are still alive.
    auto device = std::make_unique<RecordingDevice>();
    device->setProvidesSky(true);
    device->setProvidesMD5(true);
    unsigned char pixels[16] = {};
    Device::TextureLevel level{2, 2, pixels};
    zkdeviceinterface::MD5DataDescription description;
    // Raw pointers throughout, because these objects are released by hand after the device is
    // gone.
    auto* buffer = device->createVertexBuffer(48, Device::VF_V3F, 1, nullptr);
    auto* texture = device->createTexture(Device::TF_RGBA8, 1, &level, nullptr);
    auto* dynamic = device->createDynamicTexture(Device::TF_BGRA8, 4, 4);
    auto* sky = device->createSky();
    auto* data = device->createMD5RenderData(description);
    ASSERT_TRUE(buffer && texture && dynamic && sky && data);
    auto* instance = data->createInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(device->liveObjectCount(ObjectKind::Buffer), 1u);
    EXPECT_EQ(device->liveObjectCount(), 6u);

    // Capturing has to start before release(), which writes its report to stderr.
    testing::internal::CaptureStderr();
    device->release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Recording device: released with 6 live objects: 1 buffer, 1 texture, 1 dynamic texture, 1 sky, "
              "1 MD5 render data, 1 MD5 instance\n");
    // release() only reports and detaches; the device's memory is freed here, so an object that
    // still used its device would touch freed memory from now on.
    device.reset();

    // Each object is cut loose: it works on nothing and releases safely
    // (AddressSanitizer watches the freed device).
    void* mapped = nullptr;
    // map returns true for failure and leaves the pointer null.
    EXPECT_TRUE(buffer->map(&mapped, zkdeviceinterface::Buffer::MAP_WRITE));
    EXPECT_EQ(mapped, nullptr);
    buffer->copy(0, 4, pixels);
    dynamic->copySubImage(pixels, 0, 0, 1, 1, 4);
    sky->update(1000.0);
    sky->render();
    EXPECT_EQ(data->device(), nullptr);
    // Render data that has lost its device cannot make new instances and returns null.
    EXPECT_EQ(data->createInstance(), nullptr);
    instance->renderMesh(0);
    instance->release();
    data->release();
    sky->release();
    dynamic->release();
    texture->release();
    buffer->release();
}

TEST(RecordingDeviceObjects, ReleaseWithNothingLiveIsSilent)
{
    RecordingDevice device;
    {
        zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indices(device.createIndexBuffer(8, 0, nullptr));
        // The buffer is live inside the block and released at its end, so release() below has
        // nothing to report.
        EXPECT_EQ(device.liveObjectCount(ObjectKind::Buffer), 1u);
    }
    testing::internal::CaptureStderr();
    device.release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(device.liveObjectCount(), 0u);
}

TEST(RecordingDeviceObjects, RefusesWhatARealDeviceRefuses)
{
    RecordingDevice device;
    unsigned char pixel[4] = {};
    // A level of width 0: the format is valid, so the size alone causes the refusal.
    Device::TextureLevel empty{0, 4, pixel};
    EXPECT_EQ(device.createTexture(Device::TF_RGBA8, 1, &empty, nullptr), nullptr);
    EXPECT_EQ(device.createDynamicTexture(Device::TF_RGBA8, 4, 4), nullptr); // only BGRA formats
    device.setFailBufferCreation(true);
    EXPECT_EQ(device.createIndexBuffer(8, 0, nullptr), nullptr);
    // None of the three refused creations may count as a live object.
    EXPECT_EQ(device.live(), 0);
}

TEST(RecordingDeviceObjects, BufferCopyOutsideTheBufferIsDropped)
{
    RecordingDevice device;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer(
        device.createVertexBuffer(12, Device::VF_V3F, 1, nullptr));
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 4 + 8 = 12 ends exactly at the end of the buffer, the largest copy that fits at this offset.
    buffer->copy(4, 8, data);
    buffer->copy(8, 8, data);        // past the end
    // SIZE_MAX + 2 wraps round to 1, which a plain check of offset + size against 12 would accept.
    // The range check must not rely on that sum.
    buffer->copy(SIZE_MAX, 2, data); // offset overflow
    auto* recorded = dynamic_cast<zktest::RecordingBuffer*>(buffer.get());
    ASSERT_NE(recorded, nullptr);
    // The first four bytes were never written; a buffer created without initial data reads as
    // zeros.
    EXPECT_EQ(recorded->contents(), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(device.log().count("buffer.copy.outOfRange"), 2u);

    void* mapped = nullptr;
    // false is success here; the second call fails because a buffer can be mapped only once until
    // unmap.
    EXPECT_FALSE(buffer->map(&mapped, zkdeviceinterface::Buffer::MAP_WRITE));
    EXPECT_TRUE(buffer->map(&mapped, zkdeviceinterface::Buffer::MAP_WRITE)); // already mapped: failure
    buffer->unmap();
}

TEST(RecordingDeviceObjects, LoaderThreadsMayCreateAndRelease)
{
    // One device shared by all threads, so its counters and its log are written concurrently.
    RecordingDevice device;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&device] {
            // Creation and release off the render thread, as caps 42/43 allow.
            unsigned char pixels[4] = {};
            Device::TextureLevel level{1, 1, pixels};
            for (int i = 0; i < kPerThread; ++i) {
                // Both objects are released at the end of each pass, so creations and releases
                // from different threads overlap.
                zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> texture(
                    device.createTexture(Device::TF_RGBA8, 1, &level, nullptr));
                zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer(
                    device.createVertexBuffer(12, Device::VF_V3F, 0, nullptr));
            }
        });
    // Joining comes before the counts are read, so that they are final, and before the device goes
    // out of scope while threads still use it.
    for (auto& thread : threads)
        thread.join();
    // 4 threads with 50 passes each: 200 objects of each kind, with no count lost.
    EXPECT_EQ(device.created(ObjectKind::Texture), kThreads * kPerThread);
    EXPECT_EQ(device.released(ObjectKind::Buffer), kThreads * kPerThread);
    EXPECT_EQ(device.live(), 0);
    EXPECT_EQ(device.log().count("createTexture"), size_t(kThreads * kPerThread));
}

// --- camera maths shared by the devices --------------------------------------------

TEST(CameraMath, ProjectPointAndPickingAtTheCentre)
{
    RecordingDevice device;
    device.resize(200, 100);
    SceneDescription scene = sceneLookingDownZ();
    scene.camera.viewMatrix = glm::dmat4(1.0);
    // projectPoint and getPickingRay work with the camera of the last frame and the window size,
    // so a frame has to be rendered first; it needs no handler.
    device.renderFrame(scene, nullptr);

    const glm::dvec3 centre = device.projectPoint(glm::dvec3(0.0, 0.0, -10.0));
    EXPECT_NEAR(centre.x, 100.0, 1e-9);
    EXPECT_NEAR(centre.y, 50.0, 1e-9);
    // The z result is a depth that lies between -1 and 1 for points between the near and far
    // planes.
    EXPECT_GT(centre.z, -1.0);
    EXPECT_LT(centre.z, 1.0);
    // 90 degrees vertical, aspect 2: the point (20, 10, -10) is the top right corner.
    const glm::dvec3 corner = device.projectPoint(glm::dvec3(20.0, 10.0, -10.0));
    // At distance 10 the view reaches 10 * tan(45 degrees) = 10 up and, with aspect 2, 20 to the
    // side. The corner becomes x = 200 and y = 0, because window y runs downwards.
    EXPECT_NEAR(corner.x, 200.0, 1e-4); // the record's floats limit the precision
    EXPECT_NEAR(corner.y, 0.0, 1e-4);
    // Behind the eye: outside the window and beyond the far plane.
    EXPECT_EQ(device.projectPoint(glm::dvec3(0.0, 0.0, 5.0)), zkdeviceinterface::kBehindEye);

    glm::dvec3 origin, direction;
    // The ray starts on the near plane and its direction reaches to the far plane without being
    // normalised, so its z is -100 + 0.1 = -99.9. Code that needs a unit vector has to normalise
    // it.
    device.getPickingRay(100, 50, origin, direction);
    EXPECT_NEAR(origin.x, 0.0, 1e-9);
    EXPECT_NEAR(origin.y, 0.0, 1e-9);
    EXPECT_NEAR(origin.z, -0.1, 1e-6);
    EXPECT_NEAR(direction.z, -99.9, 1e-4);
    device.getPickingRay(200, 0, origin, direction); // top right: +x, +y
    EXPECT_GT(direction.x, 0.0);
    EXPECT_GT(direction.y, 0.0);
}

TEST(CameraMath, IdentityPickingGivesTheClipCube)
{
    glm::dvec3 origin, direction;
    // Pixel (50, 50) of a 100 x 100 window is the centre, (0, 0) in clip space. With the identity
    // the ray runs from z = -1 to z = 1, which makes the direction's length 2.
    zkdeviceinterface::pickingRay(glm::dmat4(1.0), 50, 50, 100, 100, origin, direction);
    EXPECT_EQ(origin, glm::dvec3(0.0, 0.0, -1.0));
    EXPECT_EQ(direction, glm::dvec3(0.0, 0.0, 2.0));
}

TEST(CameraMath, ProjectionKinds)
{
    // A matrix that is neither zero nor the identity, so that returning it unchanged cannot be
    // confused with a default.
    const glm::dmat4 previous(2.0);
    // Kind 1 is orthographic and takes its six parameters in glm::ortho's order: left, right,
    // bottom, top, near, far.
    zkdeviceinterface::ProjectionDescription ortho{1, {-1, 1, -2, 2, 0.5f, 10}};
    EXPECT_EQ(zkdeviceinterface::projectionMatrix(ortho, previous), glm::ortho(-1.0, 1.0, -2.0, 2.0, 0.5, 10.0));
    // A kind that is neither perspective nor orthographic keeps the previous matrix.
    zkdeviceinterface::ProjectionDescription other{2, {1, 1, 1, 1, 1, 1}};
    EXPECT_EQ(zkdeviceinterface::projectionMatrix(other, previous), previous);
    // Pixel projection: (0, 0) top left, (w, h) bottom right.
    const glm::dmat4 window = zkdeviceinterface::windowProjectionMatrix(640, 480);
    // x maps to 2x / 640 - 1 and y to 1 - 2y / 480, so y is flipped: (0, 0) gives (-1, 1) and
    // (640, 480) gives (1, -1).
    EXPECT_EQ(window * glm::dvec4(0, 0, 0, 1), glm::dvec4(-1, 1, 0, 1));
    EXPECT_EQ(window * glm::dvec4(640, 480, 0, 1), glm::dvec4(1, -1, 0, 1));
}

} // namespace
