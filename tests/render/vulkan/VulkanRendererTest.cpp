// The Vulkan renderer on lavapipe with no window, the validation layer on:
// set-up and its stop paths, cleared frames read back, the order and state
// of a frame's passes, matrices and lights, after-frame tasks, utility
// command buffers, swapchain rebuilding, settings and diagnostics.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "render/vulkan/CommandEncoder.h"
#include "render/vulkan/DeviceSelection.h"
#include "render/vulkan/ImageHelpers.h"
#include "render/vulkan/VulkanRenderer.h"
#include "tests/render/vulkan/HeadlessRendererTest.h"
#include "tests/render/vulkan/VulkanTestSupport.h"

namespace {

using namespace vktest;
using zkdeviceinterface::DeviceCaps;
using zkdeviceinterface::InitResult;
using zkvulkan::VulkanRenderer;

// The sizes give an aspect of 64 / 48 = 4/3. The projection test writes 4/3 as a literal and the
// multisampling test writes 64 and 48, so those must change along with these constants.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Fixture for the tests that start from a renderer already set up at the size above. The renderer
// and its settings come from the base class; the two helpers here write and read the target images
// around a frame.
class RendererTest : public HeadlessRendererTest {
protected:
    RendererTest() : HeadlessRendererTest(kWidth, kHeight) {}

    // Fills every target image with one colour, as if old frames were there.
    void paintTargets(float red, float green, float blue)
    {
        // Every image is painted, so a test need not know which one the next frame will draw into.
        // A failed assertion in the loop leaves only this helper, not the test that called it.
        for (size_t i = 0; i < renderer->swapchainImageCount(); ++i) {
            auto commands = renderer->beginUtilityCommandBuffer();
            ASSERT_TRUE(commands);
            const VkImage image = renderer->swapchainBuffer(i).image;
            // Starting from the undefined layout lets the image be in whatever layout it was left
            // in, even if it was never used. Its old contents may be thrown away, which is
            // harmless because the clear overwrites all of them.
            zkvulkan::recordImageBarrier(commands->commandBuffer, image,
                                         {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                          VK_PIPELINE_STAGE_TRANSFER_BIT},
                                         0, 1);
            VkClearColorValue colour{};
            colour.float32[0] = red;
            colour.float32[1] = green;
            colour.float32[2] = blue;
            colour.float32[3] = 1.0f;
            // Colour aspect, one mip level from level 0 and one layer from layer 0, which is the
            // same part of the image that both barriers name.
            const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(commands->commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                                 &range);
            // Leaves the image in the present layout, as if a frame had just been shown from it.
            // The transfer write is made available here, so the clear is finished before the
            // layout changes.
            zkvulkan::recordImageBarrier(commands->commandBuffer, image,
                                         {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                          VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                          VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT},
                                         0, 1);
            // Ownership of the record goes back to the renderer, so each image takes its own
            // command buffer from the pool.
            renderer->submitUtilityCommandBuffer(std::move(commands));
        }
    }

    // Reads the whole target back at four bytes a pixel, 64 * 48 * 4 = 12288 bytes. The check is a
    // non-fatal one because a fatal one cannot be used in a function that returns a value; if the
    // copy fails, the test goes on with whatever the buffer holds.
    std::vector<uint8_t> readFrame()
    {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(renderer->copyPixels(pixels.data(), kWidth, kHeight));
        return pixels;
    }
};

// --- set-up -------------------------------------------------------------------------------

TEST_F(RendererTest, SetsUpEverythingAFrameNeeds)
{
    EXPECT_NE(renderer->instance(), VK_NULL_HANDLE);
    EXPECT_NE(renderer->device(), VK_NULL_HANDLE);
    EXPECT_NE(renderer->graphicsQueue(), VK_NULL_HANDLE);
    EXPECT_NE(renderer->renderPass(), VK_NULL_HANDLE);
    EXPECT_NE(renderer->pipelineLayout(), VK_NULL_HANDLE);
    EXPECT_NE(renderer->repeatSampler(), VK_NULL_HANDLE);
    EXPECT_NE(renderer->clampSampler(), VK_NULL_HANDLE);
    EXPECT_NE(renderer->defaultTextureView(), VK_NULL_HANDLE);
    EXPECT_TRUE(renderer->validationEnabled());
    EXPECT_TRUE(renderer->offscreen()) << "lavapipe has no headless surface";
    EXPECT_EQ(renderer->swapchainImageCount(), 3u);
    EXPECT_EQ(renderer->swapchainExtent().width, uint32_t(kWidth));
    EXPECT_EQ(renderer->swapchainExtent().height, uint32_t(kHeight));
    EXPECT_EQ(renderer->surfaceFormat().format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(renderer->sampleCount(), VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(renderer->samplerAnisotropy(), 0.0f) << "lavapipe's anisotropic filter has no bound on its work";
    EXPECT_EQ(renderer->getGamma(), 2.2f);
    const auto& extensions = renderer->enabledDeviceExtensions();
    // The list should hold only what the device offers, so an extension that lavapipe lacks must
    // not turn up in it.
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), zkvulkan::kPortabilitySubsetExtension), 0)
        << "lavapipe does not offer the portability subset";
    // Each image has its own descriptor sets, uniform buffer and framebuffer, all made during
    // set-up. None is marked as submitted, since no frame has been drawn yet.
    for (size_t i = 0; i < renderer->swapchainImageCount(); ++i) {
        const auto& record = renderer->swapchainBuffer(i);
        EXPECT_NE(record.sceneSet3D, VK_NULL_HANDLE);
        EXPECT_NE(record.sceneSet2D, VK_NULL_HANDLE);
        EXPECT_NE(record.uniformBuffer, VK_NULL_HANDLE);
        EXPECT_NE(record.framebuffer.get(), VK_NULL_HANDLE);
        EXPECT_FALSE(record.submitted);
    }
}

TEST_F(RendererTest, AnnouncesTheCapabilitiesOfTheDeviceAndEveryFormatItCanSample)
{
    const DeviceCaps& caps = renderer->getDeviceCaps();
    // The two lists together cover flags 0 to 10 and 25 to 44, with no flag in both. Flags 11 to
    // 24 are in neither, so a change to one of those is not noticed by these two loops.
    const int set[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 26, 27, 28, 29, 30, 31, 32, 34, 36, 37, 38, 39, 42, 43};
    const int clear[] = {4, 5, 25, 33, 35, 40, 41, 44};
    for (int flag : set)
        EXPECT_TRUE(caps.has(flag)) << "flag " << flag;
    for (int flag : clear)
        EXPECT_FALSE(caps.has(flag)) << "flag " << flag;
    EXPECT_EQ(caps.lightCount, 33);
    // lavapipe samples every format of the table, some through a conversion.
    for (int format = 0; format < Device::TEXTUREFORMAT_COUNT; ++format)
        EXPECT_EQ(caps.has(DeviceCaps::textureFormatFlag(format)), format != Device::TF_UNSUPPORTED)
            << "format " << format;
}

// One way for set-up to stop, with the state the renderer must be left in. The two flags at the
// end tell how far set-up came before it stopped.
struct StopRow {
    const char* what;
    int windowKind;
    std::vector<std::pair<std::string, std::string>> settings;
    const char* layerPath; // VK_LAYER_PATH while set up; null: unchanged
    bool loaderComplains;  // the loader reports the missing layer through the callback
    // Compared for equality with the one reported error, so any change of wording in the renderer
    // has to be made here too.
    std::string message;
    // Whether the Vulkan instance still exists after the stop. A later failure keeps what was made
    // before it until the renderer is destroyed.
    bool instance;
    bool device;
};

TEST(RendererSetUp, AStopIsReportedAndNoFrameRunsAfterIt)
{
    const std::string badFolder = shaderFolder() + "missing/";
    // Without its last character the folder name runs straight into the file name, so no shader is
    // found. The row that uses it pins down that the setting has to end with a separator.
    std::string unslashed = shaderFolder();
    unslashed.pop_back();
    // The rows show the order of set-up. A bad window kind stops it before there is an instance, a
    // missing Xlib window after the instance but before the device, and missing shaders only once
    // both exist.
    const StopRow rows[] = {
        {"unsupported window",
         5,
         {},
         nullptr,
         false,
         "Unsupported window type, supported types: Xlib, headless",
         false,
         false},
        {"Xlib window without a window",
         zkdeviceinterface::WINDOW_KIND_XLIB,
         {},
         nullptr,
         false,
         "Could not create Vulkan Xlib surface: no window given",
         true,
         false},
        {"validation layer missing",
         zkdeviceinterface::WINDOW_KIND_HEADLESS,
         {},
         "/nonexistent/layers",
         true,
         "Failed to create Vulkan instance",
         false,
         false},
        {"shader folder missing",
         zkdeviceinterface::WINDOW_KIND_HEADLESS,
         {{"vulkan_shader_path", badFolder}},
         nullptr,
         false,
         "Failed to load a shader module: Could not read shader file",
         true,
         true},
        {"shader folder without separator",
         zkdeviceinterface::WINDOW_KIND_HEADLESS,
         {{"vulkan_shader_path", unslashed}},
         nullptr,
         false,
         "Failed to load a shader module: Could not read shader file",
         true,
         true},
    };
    for (const StopRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared before the renderer, so that it is still listening while the renderer is torn
        // down.
        ValidationWatch watch;
        useLavapipe();
        const char* oldLayerPath = std::getenv("VK_LAYER_PATH");
        // Copied because the text that getenv points to may change once the variable is set again.
        // After that the old pointer serves only to tell whether the variable was set at all.
        const std::string keptLayerPath = oldLayerPath ? oldLayerPath : "";
        if (row.layerPath)
            setenv("VK_LAYER_PATH", row.layerPath, 1);
        ConfigFile config;
        fillSettings(config, row.settings);
        InitResult result;
        zkdeviceinterface::WindowInfo window;
        window.kind = row.windowKind;
        RendererPtr renderer = makeRenderer(window, config, result);
        // The environment is put back before the first assertion, because a fatal failure returns
        // from the test at once and would leave the wrong layer path to the tests that follow. A
        // variable that was not set before is removed, not set to an empty text.
        if (row.layerPath) {
            if (oldLayerPath)
                setenv("VK_LAYER_PATH", keptLayerPath.c_str(), 1);
            else
                unsetenv("VK_LAYER_PATH");
        }
        // Fatal, since the next line reads the first element and an empty list has none.
        ASSERT_EQ(result.errors().size(), 1u) << joined(result.errors());
        EXPECT_EQ(result.errors()[0], row.message);
        EXPECT_TRUE(result.warnings().empty());
        EXPECT_FALSE(renderer->ready());
        EXPECT_EQ(renderer->instance() != VK_NULL_HANDLE, row.instance);
        EXPECT_EQ(renderer->device() != VK_NULL_HANDLE, row.device);

        RecordingHandler handler(*renderer);
        // The call returns true even though nothing is drawn, so its result does not tell whether
        // a frame ran. The empty pass list and the presented count of zero show that.
        EXPECT_TRUE(renderer->renderFrame(basicScene(), &handler));
        EXPECT_TRUE(renderer->renderFrame(basicScene(), nullptr));
        EXPECT_TRUE(handler.passes.empty());
        EXPECT_EQ(renderer->framesPresented(), 0u);
        uint8_t pixel[4];
        EXPECT_FALSE(renderer->copyPixels(pixel, 1, 1));
        // Neither call has a result to check. They are here because a program may still make them
        // after a failed set-up, and they must cope with missing targets.
        renderer->resize(100, 100);
        renderer->applySettings(&config);
        // Destroyed before the messages are judged, so that those from tearing down a half-built
        // renderer count as well.
        renderer.reset();
        // The missing layer is reported through the same callback that the watch listens to, so in
        // that row a message is expected and silence would be the failure.
        if (row.loaderComplains)
            EXPECT_GT(watch.seen(), 0u);
        else
            watch.expectNone(row.what);
    }
}

TEST(RendererSetUp, ASecondInitializeIsRefused)
{
    ValidationWatch watch;
    ConfigFile config;
    fillSettings(config);
    InitResult first;
    RendererPtr renderer = makeRenderer(headlessWindow(), config, first);
    ASSERT_TRUE(renderer->ready()) << joined(first.errors());
    InitResult second;
    // The second call must add exactly one error to its own result and leave the running renderer
    // as it was, still ready for frames.
    renderer->initialize(&config, &second);
    EXPECT_EQ(second.errors().size(), 1u);
    EXPECT_TRUE(renderer->ready());
    renderer.reset();
    watch.expectNone();
}

TEST(RendererSetUp, TheExportedEntryMakesTheSameRenderer)
{
    const zkdeviceinterface::WindowInfo window = headlessWindow();
    zkdeviceinterface::Device* device = getDeviceInstance(&window);
    // The entry point hands out the interface type, so the cast is what proves that the object
    // behind it is this renderer.
    auto* renderer = dynamic_cast<VulkanRenderer*>(device);
    ASSERT_NE(renderer, nullptr);
    // The same number as after a full set-up, so the light count is known before any device has
    // been chosen.
    EXPECT_EQ(renderer->getDeviceCaps().lightCount, 33);
    EXPECT_FALSE(renderer->ready());
    device->release(); // never initialised: nothing on the GPU
}

TEST(RendererSetUp, SampleCountRuleTable)
{
    struct Row {
        VkSampleCountFlags supported;
        int setting;
        VkSampleCountFlagBits expected;
    };
    // Each sample count flag has the count itself as its value, so this mask is 15 and allows 1,
    // 2, 4 and 8 samples.
    constexpr VkSampleCountFlags upTo8 = 1 | 2 | 4 | 8;
    // A setting is taken only if it is exactly one supported count; anything else gives one sample
    // and is never rounded. With the mask 15, a setting of 3 matches two supported bits and still
    // gives 1. With 1 and 4 supported, a setting of 8 gives 1, not 4.
    const Row rows[] = {
        {upTo8, 4, VK_SAMPLE_COUNT_4_BIT},  {upTo8, 3, VK_SAMPLE_COUNT_1_BIT}, {upTo8, 16, VK_SAMPLE_COUNT_1_BIT},
        {upTo8, 2, VK_SAMPLE_COUNT_2_BIT},  {upTo8, 0, VK_SAMPLE_COUNT_1_BIT}, {upTo8, 1, VK_SAMPLE_COUNT_1_BIT},
        {upTo8, -1, VK_SAMPLE_COUNT_1_BIT}, {1 | 4, 8, VK_SAMPLE_COUNT_1_BIT}, {0x7F, 64, VK_SAMPLE_COUNT_64_BIT}};
    for (const Row& row : rows)
        EXPECT_EQ(VulkanRenderer::sampleCountRule(row.supported, row.setting), row.expected)
            << row.supported << " / " << row.setting;
}

TEST(RendererSetUp, MultisampledTargetsResolveIntoTheImage)
{
    ValidationWatch watch;
    ConfigFile config;
    fillSettings(config, {{"multisample", "4"}});
    InitResult result;
    RendererPtr renderer = makeRenderer(headlessWindow(), config, result);
    ASSERT_TRUE(renderer->ready()) << joined(result.errors());
    EXPECT_EQ(renderer->sampleCount(), VK_SAMPLE_COUNT_4_BIT);
    // Several frames, so that targets and frame records are used again and not just for the first
    // time. The fixture's renderer has three images, and four frames on three images draw at least
    // one of them twice.
    for (int frame = 0; frame < 4; ++frame)
        renderer->renderFrame(basicScene(), nullptr);
    std::vector<uint8_t> pixels(64 * 48 * 4);
    ASSERT_TRUE(renderer->copyPixels(pixels.data(), 64, 48));
    // The first pixel is enough here: a colour byte of 0 and an alpha of 255 show that the
    // cleared, multisampled target was resolved into the image that is read back.
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 255);
    renderer.reset();
    watch.expectNone();
}

// --- frames ------------------------------------------------------------------------------------

TEST_F(RendererTest, AFrameClearsWhatWasThereBeforeWithOrWithoutAHandler)
{
    for (bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler ? "with a handler" : "without a handler");
        // Red differs from the black a frame clears to, so an image that the frame did not clear
        // would be seen. It is painted again for the second round, which would otherwise find the
        // black of the first.
        paintTargets(1.0f, 0.0f, 0.0f);
        RecordingHandler handler(*renderer);
        renderer->renderFrame(basicScene(), withHandler ? &handler : nullptr);
        const std::vector<uint8_t> pixels = readFrame();
        // Wrong pixels are counted and checked once, so a failure gives one message and not up to
        // 64 * 48 = 3072 of them.
        size_t wrong = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            wrong += !(pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0 && pixels[i + 3] == 255);
        EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2]);
    }
}

TEST_F(RendererTest, PassesRunInOrderWithTheirViewAndDepthAndTheDefaultTexture)
{
    RecordingHandler handler(*renderer);
    const zkdeviceinterface::SceneDescription scene = basicScene();
    renderer->renderFrame(scene, &handler);
    const char* order[] = {"updateScene",      "renderOpaqueDeferred", "renderOpaqueForward",
                           "renderBackground", "renderTransparencies", "render2D"};
    // Fatal, because the loop below indexes the recorded passes with the positions of this list.
    ASSERT_EQ(handler.passes.size(), std::size(order));
    // The background is drawn with the rotation of the camera alone, so it turns with the view but
    // never comes nearer when the camera moves.
    const glm::dmat4 noTranslation = zkdeviceinterface::viewWithoutTranslation(scene.camera.viewMatrix);
    for (size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(handler.passes[i].name, order[i]);
        // Only the name is checked for the scene update; the view, depth mode and textures are
        // compared for the drawing passes after it.
        if (i == 0)
            continue;
        const bool background = handler.passes[i].name == "renderBackground";
        EXPECT_EQ(handler.passes[i].view, background ? noTranslation : scene.camera.viewMatrix);
        // The background is the only pass with a depth mode of its own. The transparency and 2D
        // passes must find 3 again, so the mode has to be restored once the background is done.
        EXPECT_EQ(handler.passes[i].depthMode, background ? 1 : 3);
        // No pass has set a texture yet, so each unit must hold the default view. A shader may
        // sample a unit the caller never filled, and it needs a valid image there.
        for (VkImageView view : handler.passes[i].textureViews)
            EXPECT_EQ(view, renderer->defaultTextureView()) << "a unit without the white default texture";
    }
    EXPECT_EQ(renderer->framesPresented(), 1u);
}

TEST_F(RendererTest, DrawsOutsideOrInsideAFrameDoNotCrash)
{
    // Outside a frame there is no command buffer: every call is dropped.
    renderer->setWorldMatrix(glm::dmat4(2.0));
    renderer->drawPrimitive(Device::PT_TRIANGLES, 0, 3);
    renderer->set2DProjection();
    // Buffers may be made outside a frame (and on loader threads).
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertices(
        renderer->createVertexBuffer(64, Device::VF_V3F_N3F_T2F, 0, nullptr));
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indices(renderer->createIndexBuffer(64, 0, nullptr));
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> dynamic(
        renderer->createDynamicTexture(Device::TF_BGRA8, 16, 16));
    // These pointers are locals of the test and the renderer belongs to the fixture, so the
    // resources are released while their device still exists.
    EXPECT_TRUE(vertices && indices && dynamic);
    RecordingHandler handler(*renderer);
    // Runs while a frame is being recorded. A null texture is passed and no vertex or index buffer
    // was set, so the draw calls must cope with missing input and the frame must still be
    // presented.
    handler.during = [](VulkanRenderer& device) {
        device.setTexture(nullptr, 2);
        device.setTextureClamp(true);
        device.setBlending(Device::BM_ALPHA);
        device.setRenderMode(Device::RM_WHITE);
        device.set2DProjection();
        device.set3DProjection();
        device.drawPrimitive(Device::PT_TRIANGLES, 0, 3);
        device.drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 3);
    };
    renderer->renderFrame(basicScene(), &handler);
    EXPECT_EQ(renderer->framesPresented(), 1u);
}

TEST_F(RendererTest, ProjectionsFollowTheCameraAndAnUnknownKindKeepsTheLastOne)
{
    zkdeviceinterface::SceneDescription scene = basicScene();
    renderer->renderFrame(scene, nullptr); // no handler: matrices untouched
    RecordingHandler handler(*renderer);
    renderer->renderFrame(scene, &handler);
    // Worked out in float and only then widened, because the checks are for exact equality. With
    // doubles the last digits would differ. Here t = tan(0.5), about 0.546, so the first element
    // is about 1.373.
    const float a = 4.0f / 3.0f, f = 1.0f, n = 0.1f, z = 100.0f, t = std::tan(f / 2.0f);
    const glm::dmat4& p = renderer->projection3D();
    EXPECT_EQ(p[0][0], double(1.0f / (a * t)));
    // Negative because y points down in Vulkan's clip space, while the camera's y points up.
    EXPECT_EQ(p[1][1], double(-1.0f / t));
    // Depth runs from 0 to 1. At z = -0.1 the terms here and in the last column cancel to 0; at z
    // = -100 they give about 100.1 - 0.1 = 100, which divided by w = 100 is 1.
    EXPECT_EQ(p[2][2], double(z / (n - z)));
    EXPECT_EQ(p[2][3], -1.0);
    EXPECT_EQ(p[3][2], double(-(z * n) / (z - n)));
    EXPECT_EQ(p[3][3], 0.0);
    const glm::dmat4& p2 = renderer->projection2D();
    // Pixels map to clip space with the origin at the top left: x = 0 gives -1 and x = 64 gives 64
    // * 2 / 64 - 1 = 1. The same holds for y with 48, without a flip.
    EXPECT_EQ(p2[0][0], 2.0 / kWidth);
    EXPECT_EQ(p2[1][1], 2.0 / kHeight);
    EXPECT_EQ(p2[2][2], -1.0);
    EXPECT_EQ(p2[3][0], -1.0);
    EXPECT_EQ(p2[3][1], -1.0);

    scene.camera.projection.kind = 7;
    renderer->renderFrame(scene, &handler);
    EXPECT_EQ(renderer->projection3D(), p);

    scene.camera.projection.kind = zkdeviceinterface::PROJECTION_ORTHOGRAPHIC;
    // In the order left, right, bottom, top, near, far. The x scale is 2 / 4 = 0.5, the y scale is
    // -2 / 2 = -1 with the flip, and the depth scale is -1 / (11 - 1) = -0.1, so z = -1 gives 0
    // and z = -11 gives 1.
    const float ortho[6] = {-2, 2, -1, 1, 1, 11};
    std::copy(std::begin(ortho), std::end(ortho), scene.camera.projection.params);
    renderer->renderFrame(scene, &handler);
    const glm::dmat4& o = renderer->projection3D();
    EXPECT_EQ(o[0][0], 0.5);
    EXPECT_EQ(o[1][1], -1.0);
    EXPECT_EQ(o[2][2], double(-1.0f / 10.0f));
    EXPECT_EQ(o[3][2], double(-1.0f / 10.0f));
    EXPECT_EQ(o[3][3], 1.0);
}

TEST_F(RendererTest, WorldLightAndFogReachTheSceneConstants)
{
    zkdeviceinterface::SceneDescription scene = basicScene();
    // The vectors are columns, so world x becomes view -z, and the light direction (1, 0, 0) must
    // arrive as (0, 0, -1). The translation of 5 on each axis is there to show up in the result if
    // it were wrongly applied to a direction.
    scene.camera.viewMatrix = glm::dmat4(glm::dvec4(0, 0, -1, 0), glm::dvec4(0, 1, 0, 0), glm::dvec4(1, 0, 0, 0),
                                         glm::dvec4(5, 5, 5, 1)); // a quarter turn about y
    scene.worldLightEnabled = true;
    scene.diffuse = glm::vec3(0.5f, 0.6f, 0.7f);
    scene.specular = glm::vec3(0.1f, 0.2f, 0.3f);
    scene.direction = glm::vec3(1, 0, 0);
    scene.fogMode = zkdeviceinterface::FOG_LINEAR;
    scene.fogColor = glm::vec3(0.3f, 0.2f, 0.1f);
    scene.fogStart = 10;
    scene.fogEnd = 20;
    scene.fogDensity = 0.5f;
    RecordingHandler handler(*renderer);
    renderer->renderFrame(scene, &handler);
    // Kept as a reference: the checks after the second frame read it again and depend on it
    // showing that frame's values.
    const zkvulkan::SceneConstants& constants = renderer->sceneConstants();
    EXPECT_EQ(constants.ambient[2], 0.75f);
    EXPECT_EQ(constants.diffuse[1], 0.6f);
    EXPECT_EQ(constants.diffuse[3], 0.0f);
    EXPECT_EQ(constants.specular[2], 0.3f);
    // Compared with a small tolerance, unlike the values around it, since the direction has gone
    // through a matrix and the others are passed on unchanged.
    EXPECT_FLOAT_EQ(constants.lightDirection[0], 0.0f);
    EXPECT_FLOAT_EQ(constants.lightDirection[2], -1.0f) << "the direction is in view space, without translation";
    EXPECT_EQ(constants.fogMode, 3);
    EXPECT_EQ(constants.fogColor[0], 0.3f);
    EXPECT_EQ(constants.fogBegin, 10.0f);
    EXPECT_EQ(constants.fogEnd, 20.0f);
    EXPECT_EQ(constants.fogDensity, 0.5f);
    EXPECT_EQ(constants.viewportWidth, float(kWidth));

    // The other light fields of the scene keep their values, so the zeros below can only come from
    // the switch and not from an empty scene.
    scene.worldLightEnabled = false;
    renderer->renderFrame(scene, &handler);
    EXPECT_EQ(constants.diffuse[0], 0.0f);
    EXPECT_EQ(constants.specular[0], 0.0f);
    EXPECT_EQ(constants.lightDirection[2], 0.0f);
    EXPECT_EQ(constants.ambient[0], 0.25f) << "the ambient colour stays";
}

TEST_F(RendererTest, CameraMathsOfTheDevice)
{
    zkdeviceinterface::SceneDescription scene = basicScene();
    // With an identity view the camera sits at the origin and looks along -z, so the expected
    // numbers follow from the near and far planes, 0.1 and 100.
    scene.camera.viewMatrix = glm::dmat4(1.0);
    RecordingHandler handler(*renderer);
    renderer->renderFrame(scene, &handler);
    glm::dvec3 origin, direction;
    renderer->getPickingRay(kWidth / 2, kHeight / 2, origin, direction);
    EXPECT_NEAR(direction.x, 0.0, 1e-4);
    EXPECT_NEAR(direction.y, 0.0, 1e-4);
    // The direction is not of unit length. It reaches from the near plane to the far plane, which
    // is 100 - 0.1 = 99.9 at the centre of the image.
    EXPECT_NEAR(direction.z, -(100.0 - 0.1), 1e-2);
    const glm::dvec3 nearPoint = renderer->projectPoint(glm::dvec3(0, 0, -0.1));
    const glm::dvec3 farPoint = renderer->projectPoint(glm::dvec3(0, 0, -100.0));
    EXPECT_NEAR(nearPoint.x, kWidth / 2.0, 1e-6);
    EXPECT_NEAR(nearPoint.z, 0.0, 1e-4);
    // The depth comes back negated, 0 at the near plane and -1 at the far plane, so a caller must
    // not expect the 0 to 1 range here.
    EXPECT_NEAR(farPoint.z, -1.0, 1e-4);
    EXPECT_TRUE(renderer->getFrustum().isSphereInFrustum(glm::vec3(0, 0, -10), 1.0f));
    // The sphere lies ten units behind the camera, so its radius of 1 does not bring it into view.
    EXPECT_FALSE(renderer->getFrustum().isSphereInFrustum(glm::vec3(0, 0, 10), 1.0f));
}

TEST_F(RendererTest, AfterFrameTasksWaitForTheFramesThatMayUseTheirObjects)
{
    std::atomic<int> ranBefore{0};
    renderer->addAfterFrameTask([&] { ++ranBefore; });
    int queuedDuring = 0;
    // Stays at -1 until the task runs, and then holds the number of frames presented at that
    // moment, which tells when it ran and not just that it did.
    int ranDuring = -1;
    RecordingHandler handler(*renderer);
    handler.during = [&](VulkanRenderer& device) {
        // The counter lets only the first call queue a task; further calls during the frame would
        // otherwise add more and blur the timing.
        if (queuedDuring++ == 0)
            device.addAfterFrameTask([&] { ranDuring = int(renderer->framesPresented()); });
    };
    renderer->renderFrame(basicScene(), &handler);
    EXPECT_EQ(ranBefore, 1) << "nothing was in flight when it was queued";
    EXPECT_EQ(ranDuring, -1) << "ran while its frame was recorded";
    handler.during = nullptr;
    // Bounded, so that a task which never runs fails the check below instead of hanging the test.
    // The loop ends as soon as the task has run.
    for (int frame = 0; frame < 4 && ranDuring < 0; ++frame)
        renderer->renderFrame(basicScene(), &handler);
    EXPECT_GE(ranDuring, 1) << "never ran";
    // A task that came too early could destroy objects the GPU still reads; one that came too late
    // would let them pile up. Hence both a lower and an upper bound.
    EXPECT_LE(ranDuring, 3) << "kept longer than the frames in flight";
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), 0u);

    // Still queued when the renderer goes: run, not dropped.
    bool ranAtTheEnd = false;
    handler.during = [&](VulkanRenderer& device) { device.addAfterFrameTask([&] { ranAtTheEnd = true; }); };
    renderer->renderFrame(basicScene(), &handler);
    // The task writes to a local variable through a reference, so the renderer is destroyed here,
    // while that variable is still alive.
    renderer.reset();
    EXPECT_TRUE(ranAtTheEnd);
}

TEST_F(RendererTest, UtilityCommandBuffersAreReusedLastInFirstOut)
{
    auto first = renderer->beginUtilityCommandBuffer();
    auto second = renderer->beginUtilityCommandBuffer();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->commandBuffer, second->commandBuffer);
    // Counted while both records are in use, so the two returned below must raise it by exactly 2.
    const size_t idle = renderer->idleUtilityCommandBuffers();
    // The handle is noted now because the record is moved away on submission and can no longer be
    // asked for it.
    const VkCommandBuffer secondBuffer = second->commandBuffer;
    renderer->submitUtilityCommandBuffer(std::move(first));
    renderer->submitUtilityCommandBuffer(std::move(second));
    EXPECT_EQ(renderer->idleUtilityCommandBuffers(), idle + 2);
    auto again = renderer->beginUtilityCommandBuffer();
    EXPECT_EQ(again->commandBuffer, secondBuffer) << "the most recently returned one comes first";
    // Given back as well, so that no record is still out when the fixture destroys the renderer.
    renderer->submitUtilityCommandBuffer(std::move(again));
}

TEST_F(RendererTest, UtilityCommandBuffersFromManyThreadsWhileFramesRun)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    // Written by several threads, hence atomic. The workers only set this flag, and the main
    // thread makes the check after they have ended.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                // An exception that left the thread function would end the whole program, so it is
                // turned into an ordinary test failure.
                try {
                    auto commands = renderer->beginUtilityCommandBuffer();
                    if (!commands)
                        failed = true;
                    else
                        renderer->submitUtilityCommandBuffer(std::move(commands));
                } catch (const std::exception&) {
                    failed = true;
                }
            }
        });
    }
    // Frames are drawn on the main thread while the workers submit, so recording, submission and
    // the pool of records all have to bear being used at the same time.
    RecordingHandler handler(*renderer);
    for (int frame = 0; frame < 10; ++frame)
        renderer->renderFrame(basicScene(), &handler);
    // Joined before the flag and the pool are looked at, and before the locals that the workers
    // refer to go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    // Each worker holds one record at a time, so four plus one spare should do for all 4 * 20 = 80
    // rounds. Without reuse the number would grow with the rounds.
    EXPECT_LE(renderer->idleUtilityCommandBuffers(), size_t(kThreads) + 1) << "records are not reused";
}

TEST_F(RendererTest, AResizeRebuildsTheTargetsAndFramesGoOn)
{
    RecordingHandler handler(*renderer);
    // Frames have been submitted before the resize, so the old targets may still be in use by the
    // GPU when they have to be replaced.
    for (int frame = 0; frame < 2; ++frame)
        renderer->renderFrame(basicScene(), &handler);
    const uint32_t recreations = renderer->swapchainRecreations();
    renderer->resize(kWidth, kHeight); // the same size: nothing happens
    EXPECT_EQ(renderer->swapchainRecreations(), recreations);
    renderer->resize(32, 20);
    EXPECT_EQ(renderer->swapchainRecreations(), recreations + 1);
    EXPECT_EQ(renderer->swapchainExtent().width, 32u);
    EXPECT_EQ(renderer->swapchainExtent().height, 20u);
    EXPECT_EQ(renderer->currentImage(), 0u);
    // The scene constants follow at once, before the next frame is drawn.
    EXPECT_EQ(renderer->sceneConstants().viewportWidth, 32.0f);
    // The new records must start as never submitted; a mark left from the old ones would speak of
    // work that belongs to targets which are gone.
    for (size_t i = 0; i < renderer->swapchainImageCount(); ++i)
        EXPECT_FALSE(renderer->swapchainBuffer(i).submitted);
    renderer->renderFrame(basicScene(), &handler);
    std::vector<uint8_t> pixels(32 * 20 * 4);
    EXPECT_TRUE(renderer->copyPixels(pixels.data(), 32, 20));
    // The buffer holds 32 * 20 * 4 = 2560 bytes and a width of 33 would need 2640, so the request
    // has to be refused before anything is written.
    EXPECT_FALSE(renderer->copyPixels(pixels.data(), 33, 20)) << "beyond the image";
}

TEST_F(RendererTest, OnlyAChangedVsyncRebuildsTheSwapchain)
{
    const uint32_t recreations = renderer->swapchainRecreations();
    // The settings are the ones the renderer was made with, so applying them again must not cost a
    // rebuild.
    renderer->applySettings(&config);
    EXPECT_EQ(renderer->swapchainRecreations(), recreations);
    config.setString("vsync", "1");
    // Changed together with vsync, so the rebuild does take place and still must not pick up the
    // new sample count.
    config.setString("multisample", "4");
    renderer->applySettings(&config);
    EXPECT_EQ(renderer->swapchainRecreations(), recreations + 1);
    EXPECT_EQ(renderer->sampleCount(), VK_SAMPLE_COUNT_1_BIT) << "multisampling needs a new renderer";
    renderer->renderFrame(basicScene(), nullptr);
}

TEST_F(RendererTest, DiagnosticsTextDescribesMemoryAndDescriptorSets)
{
    // Asked for once before any frame, when there is nothing to report yet. This text is not
    // checked; the call just has to work.
    std::string text = renderer->getFrameDiagnosticsText();
    RecordingHandler handler(*renderer);
    renderer->renderFrame(basicScene(), &handler);
    renderer->renderFrame(basicScene(), &handler);
    text = renderer->getFrameDiagnosticsText();
    // A search backwards from position 0 can match only at the very start, so this checks that the
    // text begins with the heading.
    EXPECT_EQ(text.rfind("zkvkrenderer diagnostics\n\nMemory\n  heap | budget MiB | usage MiB |", 0), 0u) << text;
    EXPECT_NE(text.find("\n  DL 0 | "), std::string::npos) << text;
    // No lookup was made, so the hit rate has to be printed as 0.0% and not come from a division
    // by zero.
    EXPECT_NE(text.find("\nTexture descriptor sets: 0 total, cache hits 0 (0.0%)"), std::string::npos) << text;
}

TEST(RendererChoices, QueueFamiliesAndExtensionsTables)
{
    auto family = [](VkQueueFlags flags) {
        VkQueueFamilyProperties properties{};
        properties.queueFlags = flags;
        properties.queueCount = 1;
        return properties;
    };
    const VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT;
    const VkQueueFlags T = VK_QUEUE_TRANSFER_BIT;
    struct Row {
        std::vector<VkQueueFamilyProperties> families;
        std::vector<bool> present;
        uint32_t graphics;
        uint32_t presentFamily;
    };
    // One family that can both draw and present wins over two separate ones: in the first row
    // family 2 is taken although family 0 can draw. Without such a family each role gets its own,
    // as in the second row, and a role that no family can fill gets the special value, as in the
    // last two.
    const Row rows[] = {
        {{family(G), family(T), family(G)}, {false, true, true}, 2, 2},
        {{family(G), family(T)}, {false, true}, 0, 1},
        {{family(T)}, {true}, zkvulkan::kNoQueueFamily, 0},
        {{family(G)}, {false}, 0, zkvulkan::kNoQueueFamily},
    };
    for (const Row& row : rows) {
        const zkvulkan::QueueFamilyChoice choice = zkvulkan::chooseQueueFamilies(row.families, row.present);
        EXPECT_EQ(choice.graphics, row.graphics);
        EXPECT_EQ(choice.present, row.presentFamily);
    }

    using Names = std::vector<std::string>;
    const Names both = {"VK_KHR_get_memory_requirements2", "VK_KHR_dedicated_allocation", "VK_KHR_8bit_storage",
                        "VK_KHR_storage_buffer_storage_class", "VK_KHR_portability_subset"};
    zkvulkan::DeviceExtensionChoice choice = zkvulkan::chooseDeviceExtensions(both);
    // The result has a fixed order that does not follow the order of the input. The swapchain
    // extension is in it although the input lacks it, since the choice asks for it in any case.
    EXPECT_EQ(choice.extensions,
              (Names{"VK_KHR_swapchain", "VK_KHR_8bit_storage", "VK_KHR_storage_buffer_storage_class",
                     "VK_KHR_get_memory_requirements2", "VK_KHR_dedicated_allocation", "VK_KHR_portability_subset"}));
    EXPECT_TRUE(choice.dedicatedAllocation);
    // The two memory extensions are taken only as a pair. With one of them missing, the other is
    // dropped too and dedicated allocation stays off.
    choice = zkvulkan::chooseDeviceExtensions({"VK_KHR_get_memory_requirements2"});
    EXPECT_EQ(choice.extensions, Names{"VK_KHR_swapchain"});
    EXPECT_FALSE(choice.dedicatedAllocation);

    const Names loader = {"VK_KHR_xlib_surface", "VK_KHR_portability_enumeration"};
    zkvulkan::InstanceExtensionChoice instance = zkvulkan::chooseInstanceExtensions(zkdeviceinterface::WINDOW_KIND_XLIB,
                                                                                    loader, false);
    EXPECT_EQ(instance.extensions, (Names{"VK_KHR_surface", "VK_KHR_get_physical_device_properties2",
                                          "VK_KHR_xlib_surface", "VK_KHR_portability_enumeration"}));
    EXPECT_TRUE(instance.portabilityEnumeration);
    // With nothing offered, the surface and device property extensions are still asked for, and
    // the debug report is added by the last argument. The headless surface is left out here and
    // chosen below, where the loader offers it.
    instance = zkvulkan::chooseInstanceExtensions(zkdeviceinterface::WINDOW_KIND_HEADLESS, {}, true);
    EXPECT_EQ(instance.extensions,
              (Names{"VK_KHR_surface", "VK_KHR_get_physical_device_properties2", "VK_EXT_debug_report"}));
    EXPECT_FALSE(instance.portabilityEnumeration);
    instance = zkvulkan::chooseInstanceExtensions(zkdeviceinterface::WINDOW_KIND_HEADLESS, {"VK_EXT_headless_surface"},
                                                  false);
    EXPECT_EQ(instance.extensions.back(), "VK_EXT_headless_surface");
}

} // namespace
