// The renderers this program is built with, made through the renderer
// table by their "renderer" value: the right kind of device, or the
// documented fall-back. Devices are only made and released here (no GL
// context is needed until initialize).

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/ConfigFile.h"
#include "render/gl4/OpenGL4Device.h"
#include "render/gles2/GLES2Device.h"
#include "render/opengl/PixelShadedDevice.h"
#include "render/renderers/Renderers.h"
#include "render/vulkan/VulkanRenderer.h"

namespace {

using namespace zkdeviceinterface;

// One stored setting with its expected outcome. The made value is compared with the reported
// renderer and also selects the device type to check for.
struct Row {
    const char* stored; // null: absent
    int made;           // -1: none
    bool message;       // a line on the error stream
};

TEST(BuiltInRenderers, EachValueGivesItsDeviceOrTheFallBack)
{
    RendererTable table;
    zkrenderers::registerBuiltInRenderers(table);
    EXPECT_TRUE(table.has(RENDERER_OPENGL4));

    // An absent value and "4" both give 4 silently, "7" falls back to 4 with a message, and "9"
    // gives no device at all, also with a message.
    const Row rows[] = {
        {nullptr, 4, false}, {"4", 4, false}, {"7", 4, true},  {"0", 0, false},
        {"1", 1, false},     {"5", 5, false}, {"6", 6, false}, {"9", -1, true},
    };
    for (const Row& row : rows) {
        // All rows share the same checks, so the trace names the row that failed. A null pointer
        // is replaced by a word for the absent case.
        SCOPED_TRACE(row.stored ? row.stored : "absent");
        ConfigFile settings;
        if (row.stored)
            settings.setString(kRendererKey, row.stored);
        // The stream is new for each row, so a message from one row cannot count for the next.
        std::ostringstream errors;
        CreatedDevice created = table.create(settings, errors);
        EXPECT_EQ(created.renderer, row.made);
        // The switch is on the expected number, not the reported one, so the device's real type is
        // checked independently of what the table says it made.
        switch (row.made) {
        case RENDERER_OPENGL4:
            EXPECT_NE(dynamic_cast<zkgl4::OpenGL4Device*>(created.device.get()), nullptr);
            break;
        case RENDERER_FIXED_FUNCTION_GL:
            EXPECT_NE(dynamic_cast<COpenGLDevice*>(created.device.get()), nullptr);
            // The cast above would also accept a per-pixel device if that type derives from
            // COpenGLDevice, so this check rules it out.
            EXPECT_EQ(dynamic_cast<COpenGLPixelShadedDevice*>(created.device.get()), nullptr);
            break;
        case RENDERER_PER_PIXEL_GL:
            EXPECT_NE(dynamic_cast<COpenGLPixelShadedDevice*>(created.device.get()), nullptr);
            break;
        case RENDERER_GLES2_STYLE:
            EXPECT_NE(dynamic_cast<CGLES2Device*>(created.device.get()), nullptr);
            break;
        case RENDERER_VULKAN:
            EXPECT_NE(dynamic_cast<zkvulkan::VulkanRenderer*>(created.device.get()), nullptr);
            break;
        // Reached by the row with -1, where the device pointer must be null.
        default:
            EXPECT_EQ(created.device, nullptr);
            break;
        }
        // An empty stream must go with message being false. On a mismatch the captured text is
        // printed.
        EXPECT_EQ(errors.str().empty(), !row.message) << errors.str();
    }
}

TEST(BuiltInRenderers, TheVulkanDeviceIsMadeForTheViewsWindow)
{
    RendererTable table;
    zkrenderers::registerBuiltInRenderers(table);
    XlibWindow xlib;
    WindowInfo window;
    window.kind = WINDOW_KIND_XLIB;
    // The window info holds only a pointer to xlib, which is declared before the device and so
    // outlives it.
    window.layer = &xlib;
    std::ostringstream errors;
    CreatedDevice created = table.create(RENDERER_VULKAN, window, errors);
    auto* vulkan = dynamic_cast<zkvulkan::VulkanRenderer*>(created.device.get());
    ASSERT_NE(vulkan, nullptr);
    EXPECT_EQ(vulkan->windowInfo().kind, WINDOW_KIND_XLIB);
    // The address itself must arrive unchanged: the device refers to the caller's structure, not
    // to a copy.
    EXPECT_EQ(vulkan->windowInfo().layer, &xlib);
    EXPECT_EQ(errors.str(), "");
    // The other renderers ignore the window.
    EXPECT_NE(dynamic_cast<zkgl4::OpenGL4Device*>(table.create(RENDERER_OPENGL4, window, errors).device.get()),
              nullptr);
}

TEST(BuiltInRenderers, TheProgramsTableIsFilledByTheSameCall)
{
    // Without an argument the call fills the table that rendererTable() returns, so it has to come
    // before the create below.
    zkrenderers::registerBuiltInRenderers();
    std::ostringstream errors;
    CreatedDevice created = rendererTable().create(RENDERER_OPENGL4, errors);
    EXPECT_NE(dynamic_cast<zkgl4::OpenGL4Device*>(created.device.get()), nullptr);
    EXPECT_EQ(errors.str(), "");
}

} // namespace
