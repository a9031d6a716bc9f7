/*
 * Puts the GL calls behind a readiness flag: before setGlReady(), resize() still passes the size
 * to its base class, while copyPixels() returns false.
 */
#include "render/glcommon/GlCompatibilityDevice.h"

#include <algorithm>

#include "render/glcommon/GlCommon.h"

namespace zkglcommon {

namespace {

constexpr GLfloat kClearColor[4] = {0.5f, 0.5f, 0.5f, 1.0f};

} // namespace

void GlCompatibilityDevice::resize(int width, int height)
{
    CompatibilityDevice::resize(std::max(0, width), std::max(0, height));
    if (glReady_)
        glViewport(0, 0, this->width(), this->height());
}

void GlCompatibilityDevice::setDepthMode(bool test, bool write)
{
    if (!glReady_)
        return;
    // With the depth test disabled GL writes no depth either, whatever the mask says.
    if (test)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDepthMask(write ? GL_TRUE : GL_FALSE);
}

bool GlCompatibilityDevice::copyPixels(void* destination, unsigned width, unsigned height)
{
    return glReady_ && readPixelsTopDown(destination, width, height, this->width(), this->height());
}

void GlCompatibilityDevice::clearFrame(GLbitfield extra)
{
    if (!glReady_)
        return;
    // glClear obeys the write masks. Both stay on afterwards, so a pass that wants depth writes
    // off must set that again.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | extra);
}

} // namespace zkglcommon
