#pragma once
// The CPU images of the two uniform blocks the shader files declare in
// common.glsl (std140). The GL buffers are sized from the driver's own
// block size, never smaller than these images.

#include <cstddef>
#include <cstdint>

#include <glm/glm.hpp>

#include "render/device/ClusteredLights.h"

namespace zkgl4 {

inline constexpr unsigned kSceneUniformsBinding = 0;
inline constexpr unsigned kLightsUniformsBinding = 1;
inline constexpr const char* kSceneUniformsName = "SceneUniforms";
inline constexpr const char* kLightsUniformsName = "LightsUniforms";

// "SceneUniforms": projection, world light (view space), viewport, fog.
struct SceneUniformData {
    glm::mat4 projection{1.0f};
    glm::vec4 lightAmbient{0.0f};                      // (r, g, b, 0)
    glm::vec4 lightDiffuse{0.0f};                      // (r, g, b, 0); zero with the world light off
    glm::vec4 lightSpecular{0.0f};                     // (r, g, b, 1); zero with the world light off
    glm::vec4 lightDirection{0.0f, -1.0f, 0.0f, 0.0f}; // view space, the way the light travels
    glm::vec2 viewportSize{0.0f};
    float padding[2] = {0.0f, 0.0f};
    glm::vec3 fogColor{0.0f};
    int32_t fogMode = 0;
    float fogStart = 0.0f;
    float fogEnd = 0.0f;
    float fogDensity = 0.0f;
};

static_assert(sizeof(SceneUniformData) == 172);
static_assert(offsetof(SceneUniformData, lightAmbient) == 64);
static_assert(offsetof(SceneUniformData, lightDiffuse) == 80);
static_assert(offsetof(SceneUniformData, lightSpecular) == 96);
static_assert(offsetof(SceneUniformData, lightDirection) == 112);
static_assert(offsetof(SceneUniformData, viewportSize) == 128);
static_assert(offsetof(SceneUniformData, fogColor) == 144);
static_assert(offsetof(SceneUniformData, fogMode) == 156);
static_assert(offsetof(SceneUniformData, fogStart) == 160);
static_assert(offsetof(SceneUniformData, fogEnd) == 164);
static_assert(offsetof(SceneUniformData, fogDensity) == 168);

// "LightsUniforms": the frame's view-space point and spot lights.
struct LightsUniformData {
    zkdevicecommon::ClusteredShadingPointLight points[zkdevicecommon::kMaxClusterLights];
    zkdevicecommon::ClusteredShadingSpotLight spots[zkdevicecommon::kMaxClusterLights];
    uint32_t pointCount = 0;
    uint32_t spotCount = 0;
    uint32_t padding[2] = {0, 0};
};

static_assert(sizeof(LightsUniformData) == 20496);
static_assert(offsetof(LightsUniformData, spots) == 8192);
static_assert(offsetof(LightsUniformData, pointCount) == 20480);
static_assert(offsetof(LightsUniformData, spotCount) == 20484);

} // namespace zkgl4
