// Shared declarations of the Vulkan renderer's shaders: the descriptor
// sets every pipeline is laid out for, and small lighting and fog helpers.
//   set 0: scene (projection, scene constants, light clusters)
//   set 1: per-draw object constants
//   set 2: texture units 0-3 and their samplers

layout(set = 0, binding = 0) uniform Projection {
    mat4 projection;
};

layout(set = 0, binding = 1) uniform SceneConstants {
    vec3 ambient;
    vec4 lightDiffuse;
    vec4 lightSpecular;
    vec3 lightDirection; // view space, towards the scene
    vec2 viewportSize;
    vec3 fogColor;
    int fogMode;         // 0 none, 1 exp, 2 exp2, 3 linear
    float fogBegin;
    float fogEnd;
    float fogDensity;
} scene;

layout(set = 1, binding = 0) uniform ObjectConstants {
    mat4 modelView;
    layout(row_major) mat4 textureMatrix; // stored transposed
    vec4 ambient;
    vec4 diffuse;
    vec4 specular;
    vec4 color;
    float shininess;
} object;

layout(set = 2, binding = 0) uniform texture2D colorTexture;
layout(set = 2, binding = 1) uniform texture2D maskTexture;
layout(set = 2, binding = 2) uniform texture2D normalMap;
layout(set = 2, binding = 3) uniform texture2D specularMap;
// A unit holding the 1 x 1 white texture (a draw without a texture there)
// gets a sampler without filtering or mipmaps: it reads the same white,
// and the driver then leaves out the level of detail and filter taps.
layout(set = 2, binding = 4) uniform sampler colorSampler;
layout(set = 2, binding = 5) uniform sampler maskSampler;
layout(set = 2, binding = 6) uniform sampler normalMapSampler;
layout(set = 2, binding = 7) uniform sampler specularMapSampler;

vec4 sampleUnit(texture2D unit, sampler unitSampler, vec2 uv)
{
    return texture(sampler2D(unit, unitSampler), uv);
}

// Light reaching a surface, before the material: diffuse and specular.
struct Lighting {
    vec3 diffuse;
    vec3 specular;
};

vec3 safeNormal(vec3 n)
{
    float len = length(n);
    return len > 0.0 ? n / len : vec3(0.0, 0.0, 1.0);
}

float materialShininess()
{
    return max(object.shininess, 1.0);
}

// The world light (a white light scaled by the scene's colours). No branch
// on a uniform alone: software drivers that specialise shaders on such
// uniforms would compile a variant whenever a draw's uniforms change.
Lighting worldLighting(vec3 n, vec3 viewPosition)
{
    vec3 towards = -scene.lightDirection;
    float len = length(towards);
    float lit = step(1e-20, len);
    vec3 toLight = towards / max(len, 1e-20);
    float ndotl = max(dot(n, toLight), 0.0) * lit;
    Lighting lighting;
    lighting.diffuse = scene.lightDiffuse.rgb * ndotl;
    lighting.specular = vec3(0.0);
#ifndef NO_SPECULAR // as in addClusterLight
    if (ndotl > 0.0)
        lighting.specular = scene.lightSpecular.rgb *
                            pow(max(dot(n, normalize(toLight + normalize(-viewPosition))), 0.0),
                                materialShininess());
#endif
    return lighting;
}

// Lit colour of a surface from its texel, mask, lights and material.
vec4 shade(vec4 texel, float mask, Lighting lighting, vec3 specularScale)
{
    vec3 rgb = texel.rgb * (scene.ambient * object.ambient.rgb + lighting.diffuse * object.diffuse.rgb) +
               lighting.specular * object.specular.rgb * specularScale;
    return vec4(rgb, texel.a * mask * object.diffuse.a);
}

// Branch-free for the same reason as worldLighting. Exp and exp2 fog share
// one exponential (of density x distance, squared for exp2): a fragment
// pays for one exp whatever the mode.
vec3 applyFog(vec3 colour, float distance)
{
    float x = scene.fogDensity * distance;
    float exponential = exp(-x * mix(1.0, x, float(scene.fogMode == 2)));
    float span = scene.fogEnd - scene.fogBegin;
    float linear = mix(step(distance, scene.fogEnd), (scene.fogEnd - distance) / max(span, 1e-6), float(span > 0.0));
    float visibility = 1.0;
    visibility = mix(visibility, exponential, float(scene.fogMode == 1 || scene.fogMode == 2));
    visibility = mix(visibility, linear, float(scene.fogMode == 3));
    return mix(scene.fogColor, colour, clamp(visibility, 0.0, 1.0));
}
