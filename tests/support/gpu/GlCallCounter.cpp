/*
 * Stands between the executable and libGL for eight GL 1.x calls. Each wrapper finds libGL's
 * function of the same name on its first call, adds one to its counter and passes the arguments on
 * unchanged, so drawing works as it would without the counter. The counters are one set for the
 * whole process, shared by the wrappers, the snapshot and the reset. A test resets them, runs its
 * drawing and then reads a snapshot.
 */
#include "tests/support/gpu/GlCallCounter.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zktest {

namespace {

// Atomic because the wrappers may run on several threads at once; a plain integer would lose
// counts and show as a data race.
struct Counters {
    std::atomic<unsigned long> enable{0};
    std::atomic<unsigned long> disable{0};
    std::atomic<unsigned long> depthMask{0};
    std::atomic<unsigned long> blendFunc{0};
    std::atomic<unsigned long> cullFace{0};
    std::atomic<unsigned long> colorMask{0};
    std::atomic<unsigned long> drawArrays{0};
    std::atomic<unsigned long> drawElements{0};
};

// Built on first use, so a GL call made during static initialization still finds its counters
// ready.
Counters& counters()
{
    static Counters instance;
    return instance;
}

// libGL's own entry point of that name.
template <typename Function>
Function next(const char* name)
{
    // RTLD_NEXT searches only the objects loaded after this one. A default lookup could find the
    // wrapper itself, which would then call itself without end.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "GL call counter: no %s after this executable\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

} // namespace

GlCallCounts glCallCounts()
{
    // Each counter is read by itself, so calls made by other threads meanwhile may show in some
    // fields and not in others.
    Counters& c = counters();
    GlCallCounts counts;
    counts.enable = c.enable.load();
    counts.disable = c.disable.load();
    counts.depthMask = c.depthMask.load();
    counts.blendFunc = c.blendFunc.load();
    counts.cullFace = c.cullFace.load();
    counts.colorMask = c.colorMask.load();
    counts.drawArrays = c.drawArrays.load();
    counts.drawElements = c.drawElements.load();
    return counts;
}

void resetGlCallCounts()
{
    Counters& c = counters();
    for (auto* counter :
         {&c.enable, &c.disable, &c.depthMask, &c.blendFunc, &c.cullFace, &c.colorMask, &c.drawArrays, &c.drawElements})
        counter->store(0);
}

} // namespace zktest

// The interposed entry points (declared by GL/glew.h with these signatures).
extern "C" {

// Counts calls, not changes of state: enabling the same capability twice adds 2.
void GLAPIENTRY glEnable(GLenum capability)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLenum)>("glEnable");
    ++zktest::counters().enable;
    real(capability);
}

void GLAPIENTRY glDisable(GLenum capability)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLenum)>("glDisable");
    ++zktest::counters().disable;
    real(capability);
}

void GLAPIENTRY glDepthMask(GLboolean flag)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLboolean)>("glDepthMask");
    ++zktest::counters().depthMask;
    real(flag);
}

void GLAPIENTRY glBlendFunc(GLenum source, GLenum destination)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLenum, GLenum)>("glBlendFunc");
    ++zktest::counters().blendFunc;
    real(source, destination);
}

void GLAPIENTRY glCullFace(GLenum mode)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLenum)>("glCullFace");
    ++zktest::counters().cullFace;
    real(mode);
}

void GLAPIENTRY glColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLboolean, GLboolean, GLboolean, GLboolean)>("glColorMask");
    ++zktest::counters().colorMask;
    real(red, green, blue, alpha);
}

// Counts calls, not vertices: one call drawing 300 vertices adds 1.
void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    ++zktest::counters().drawArrays;
    real(mode, first, count);
}

void GLAPIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    static const auto real = zktest::next<void(GLAPIENTRY*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
    ++zktest::counters().drawElements;
    real(mode, count, type, indices);
}

} // extern "C"
