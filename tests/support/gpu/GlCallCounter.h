#pragma once
// Counts the GL state and draw calls made from one executable: the
// counter defines the GL 1.x entry points below in the executable itself,
// where they take precedence over libGL's, counts each call and forwards
// it to libGL's own (dlsym RTLD_NEXT). Link the object library
// quelora_test_gl_call_counter into a test or benchmark; every call made
// from that executable's code (the devices included) is then counted.
// Calls from any thread are counted.

namespace zktest {

struct GlCallCounts {
    unsigned long enable = 0;  // glEnable
    unsigned long disable = 0; // glDisable
    unsigned long depthMask = 0;
    unsigned long blendFunc = 0;
    unsigned long cullFace = 0;
    unsigned long colorMask = 0;
    unsigned long drawArrays = 0;
    unsigned long drawElements = 0;

    // Calls that set blend, depth or cull state.
    unsigned long state() const { return enable + disable + depthMask + blendFunc + cullFace + colorMask; }
    unsigned long draws() const { return drawArrays + drawElements; }
};

// The counts since the last reset (or the start of the process).
GlCallCounts glCallCounts();
void resetGlCallCounts();

} // namespace zktest
