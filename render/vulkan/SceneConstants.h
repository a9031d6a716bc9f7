#pragma once
// The per-image scene uniform buffer the shaders read (set 0): the 3D and
// 2D projections and the 108-byte scene constants of lighting, viewport
// and fog, at fixed offsets. Render thread.

#include <cstddef>
#include <cstdint>

namespace zkvulkan {

struct SceneConstants {
    float ambient[3] = {0, 0, 0};
    float unused0 = 0;
    float diffuse[4] = {0, 0, 0, 0};     // world light colour, then 0
    float specular[4] = {0, 0, 0, 0};    // world light specular, then 0
    float lightDirection[3] = {0, 0, 0}; // view space
    float unused1 = 0;
    float viewportWidth = 0;
    float viewportHeight = 0;
    float unused2[2] = {0, 0};
    float fogColor[3] = {0, 0, 0};
    int32_t fogMode = 0;
    float fogBegin = 0;
    float fogEnd = 0;
    float fogDensity = 0;
};

static_assert(sizeof(SceneConstants) == 108);
static_assert(offsetof(SceneConstants, diffuse) == 16);
static_assert(offsetof(SceneConstants, specular) == 32);
static_assert(offsetof(SceneConstants, lightDirection) == 48);
static_assert(offsetof(SceneConstants, viewportWidth) == 64);
static_assert(offsetof(SceneConstants, viewportHeight) == 68);
static_assert(offsetof(SceneConstants, fogColor) == 80);
static_assert(offsetof(SceneConstants, fogMode) == 92);
static_assert(offsetof(SceneConstants, fogBegin) == 96);
static_assert(offsetof(SceneConstants, fogEnd) == 100);
static_assert(offsetof(SceneConstants, fogDensity) == 104);

// Layout of the scene uniform buffer.
inline constexpr uint32_t kProjection3DOffset = 0;
inline constexpr uint32_t kProjection2DOffset = 256;
inline constexpr uint32_t kSceneConstantsOffset = 512;
inline constexpr uint32_t kProjectionBytes = 64;
inline constexpr uint32_t kSceneConstantsBytes = sizeof(SceneConstants);
inline constexpr uint32_t kSceneUniformBufferBytes = kSceneConstantsOffset + kSceneConstantsBytes; // 620

} // namespace zkvulkan
