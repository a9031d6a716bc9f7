// The GPU test bed itself: a cleared pixel read back through a GL 4.5 core
// context, a GL 4.5 compatibility context, an OpenGL ES context and a
// Vulkan device, all on Mesa's software rasterisers without a display.

#include <gtest/gtest.h>

#include <GL/glew.h>

#include "tests/support/gpu/GlTestContext.h"
#include "tests/support/gpu/VulkanTestContext.h"

namespace {

using zktest::GlTestContext;

struct GlCase {
    const char* name;
    GlTestContext::Profile profile;
    const char* profileText; // part of GL_VERSION
};

class GlTestBed : public testing::TestWithParam<GlCase> {};

TEST_P(GlTestBed, ClearsAndReadsBackAPixel)
{
    GlTestContext context(GetParam().profile, 32, 16);
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_NE(GlTestContext::rendererString().find("llvmpipe"), std::string::npos) << GlTestContext::rendererString();
    const std::string version = GlTestContext::versionString();
    EXPECT_EQ(version.rfind("4.5", 0), 0u) << version;
    EXPECT_NE(version.find(GetParam().profileText), std::string::npos) << version;
    // GLEW loaded the 4.5 entry points although it is a GLX build.
    EXPECT_TRUE(GLEW_VERSION_4_5);
    ASSERT_NE(glGenVertexArrays, nullptr);

    glViewport(0, 0, context.width(), context.height());
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto pixel = context.readPixel(31, 15);
    EXPECT_NEAR(pixel[0], 64, 1);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_NEAR(pixel[2], 191, 1);
    EXPECT_EQ(pixel[3], 255);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Profiles, GlTestBed,
                         testing::Values(GlCase{"Core", GlTestContext::Profile::Core45, "Core Profile"},
                                         GlCase{"Compatibility", GlTestContext::Profile::Compatibility,
                                                "Compatibility Profile"}),
                         [](const testing::TestParamInfo<GlCase>& info) { return info.param.name; });

// The ES 2 style device's context: OpenGL ES through EGL, ES 2 entry
// points and GLSL ES 1.00 shaders without a version line.
TEST(GlTestBedEs, ClearsAndCompilesAnEs2Shader)
{
    GlTestContext context(GlTestContext::Profile::Es2, 16, 16);
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(GlTestContext::versionString().rfind("OpenGL ES ", 0), 0u) << GlTestContext::versionString();
    const char* source = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    glDeleteShader(shader);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(context.readPixel(3, 3)[0], 255);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Two contexts at once stay usable: the EGL display is shared and must
// outlive the first one destroyed.
TEST(GlTestBedLifetime, SecondContextSurvivesTheFirst)
{
    auto first = std::make_unique<GlTestContext>(GlTestContext::Profile::Compatibility, 8, 8);
    GlTestContext second(GlTestContext::Profile::Core45, 8, 8);
    ASSERT_TRUE(first->ok()) << first->error();
    ASSERT_TRUE(second.ok()) << second.error();
    first.reset();
    ASSERT_TRUE(second.makeCurrent());
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(second.readPixel(0, 0)[0], 255);
}

TEST(VulkanTestBed, ClearsAndReadsBackAPixel)
{
    zktest::VulkanTestContext context;
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_NE(context.deviceName().find("llvmpipe"), std::string::npos) << context.deviceName();
    EXPECT_TRUE(context.validationEnabled()) << "vulkan-validationlayers missing";

    zktest::VulkanOffscreenImage image(context, 16, 8);
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.clear(0.25f, 0.5f, 0.75f, 1.0f));
    const auto pixel = image.readPixel(15, 7);
    EXPECT_NEAR(pixel[0], 64, 1);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_NEAR(pixel[2], 191, 1);
    EXPECT_EQ(pixel[3], 255);
    ASSERT_TRUE(image.clear(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(image.readPixel(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 0}));

    EXPECT_EQ(context.validationErrorCount(), 0)
        << (context.validationMessages().empty() ? std::string() : context.validationMessages().front());
}

// The validation sink really counts: an image cleared in a layout it is not
// in is reported.
TEST(VulkanTestBed, CountsValidationErrors)
{
    zktest::VulkanTestContext context;
    ASSERT_TRUE(context.ok()) << context.error();
    if (!context.validationEnabled())
        GTEST_SKIP() << "validation layer not installed";
    zktest::VulkanOffscreenImage image(context, 4, 4);
    ASSERT_TRUE(image.ok());
    context.submitAndWait([&](VkCommandBuffer commands) {
        VkClearColorValue colour{};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(commands, image.image(), VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
    });
    EXPECT_GT(context.validationErrorCount(), 0);
}

} // namespace
