#pragma once
// The blend, depth and cull state of the OpenGL 4 device as one word. The
// device describes the state it wants as a word; only the parts that differ
// from the word GL last received cost GL calls, so state already in force
// costs none. A debug switch sends every part every time (to compare
// frames in a GL tracer, or to rule the cache out). Render thread.

#include <cstdint>

namespace zkgl4 {

using GlStateWord = uint32_t;

// Parts of the state word.
namespace glstate {
inline constexpr GlStateWord kBlend = 1u << 0; // blending on
// Blend factors, kept while blending is off so that turning it on again
// with the same factors costs one call.
inline constexpr int kBlendFactorShift = 1;
inline constexpr GlStateWord kBlendFactorMask = 0x3u << kBlendFactorShift;
inline constexpr GlStateWord kBlendSourceAlpha = 0u << kBlendFactorShift;   // src alpha, 1 - src alpha
inline constexpr GlStateWord kBlendPremultiplied = 1u << kBlendFactorShift; // one, 1 - src alpha
inline constexpr GlStateWord kBlendAdditive = 2u << kBlendFactorShift;      // src alpha, one
inline constexpr GlStateWord kDepthTest = 1u << 3;
inline constexpr GlStateWord kDepthWrite = 1u << 4;
inline constexpr int kCullShift = 5;
inline constexpr GlStateWord kCullMask = 0x3u << kCullShift;
inline constexpr GlStateWord kCullNone = 0u << kCullShift;
inline constexpr GlStateWord kCullBack = 1u << kCullShift;
inline constexpr GlStateWord kCullFront = 2u << kCullShift;
inline constexpr GlStateWord kColorWrite = 1u << 7; // red, green, blue and alpha written

inline constexpr GlStateWord kBlendMask = kBlend | kBlendFactorMask;
inline constexpr GlStateWord kDepthMask = kDepthTest | kDepthWrite;
} // namespace glstate

class GlStateCache {
public:
    // Makes GL's state that of `word`.
    void apply(GlStateWord word);
    // Replaces the parts of the current word under `mask` by `bits`.
    void change(GlStateWord mask, GlStateWord bits) { apply((word_ & ~mask) | (bits & mask)); }
    // GL's state is no longer known (someone else may have set it): the
    // next apply sends every part.
    void invalidate() { known_ = false; }

    // Off: every apply sends every part (the debug switch).
    void setCaching(bool caching) { caching_ = caching; }
    bool caching() const { return caching_; }
    // The state last applied.
    GlStateWord word() const { return word_; }

private:
    GlStateWord word_ = 0;
    bool known_ = false;
    bool caching_ = true;
};

} // namespace zkgl4
