/*
 * Turns a packed state word into GL calls. apply compares the wanted word with the last one by XOR
 * and sends the groups whose bits differ; with caching off or the state unknown, all groups count
 * as different. Code that sets this GL state by other means must call invalidate, or the record no
 * longer matches GL.
 */
#include "render/gl4/GlStateCache.h"

#include <GL/glew.h>

namespace zkgl4 {

using namespace glstate;

namespace {

void enable(GLenum capability, bool on)
{
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

void blendFactors(GlStateWord word)
{
    switch (word & kBlendFactorMask) {
    case kBlendPremultiplied:
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case kBlendAdditive:
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        break;
    default:
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    }
}

} // namespace

void GlStateCache::apply(GlStateWord word)
{
    const bool all = !caching_ || !known_;
    const GlStateWord changed = all ? ~GlStateWord(0) : word ^ word_;
    const GlStateWord cullBefore = all ? ~GlStateWord(0) : word_ & kCullMask;
    word_ = word;
    known_ = true;
    if (changed == 0)
        return;

    if (changed & kBlend)
        enable(GL_BLEND, word & kBlend);
    if (changed & kBlendFactorMask)
        blendFactors(word);
    if (changed & kDepthTest)
        enable(GL_DEPTH_TEST, word & kDepthTest);
    if (changed & kDepthWrite)
        glDepthMask((word & kDepthWrite) ? GL_TRUE : GL_FALSE);
    if (changed & kCullMask) {
        const GlStateWord cull = word & kCullMask;
        // GL_CULL_FACE is touched only on a move to or from no culling; going from back to front
        // costs just the glCullFace call.
        if (cull == kCullNone || cullBefore == kCullNone || all)
            enable(GL_CULL_FACE, cull != kCullNone);
        if (cull != kCullNone)
            glCullFace(cull == kCullFront ? GL_FRONT : GL_BACK);
    }
    if (changed & kColorWrite) {
        const GLboolean on = (word & kColorWrite) ? GL_TRUE : GL_FALSE;
        glColorMask(on, on, on, on);
    }
}

} // namespace zkgl4
