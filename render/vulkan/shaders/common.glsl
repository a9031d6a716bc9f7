// Shared declarations of the Vulkan renderer's shaders: the descriptor
// sets every pipeline is laid out for, and small lighting and fog helpers.
//   set 0: scene (projection, scene constants, light clusters)
//   set 1: per-draw object constants
//   set 2: texture units 0-3 and one sampler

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
layout(set = 2, binding = 4) uniform sampler textureSampler;

vec4 sampleUnit(texture2D unit, vec2 uv)
{
    return texture(sampler2D(unit, textureSampler), uv);
}

// The world light on a surface seen from viewPosition with this normal.
vec3 worldLight(vec3 normal, vec3 viewPosition, vec3 specularColour)
{
    vec3 toLight = -normalize(scene.lightDirection + vec3(0.0, 0.0, 1e-6));
    float diffuseTerm = max(dot(normal, toLight), 0.0);
    vec3 halfway = normalize(toLight - normalize(viewPosition));
    float specularTerm = diffuseTerm > 0.0 ? pow(max(dot(normal, halfway), 0.0), max(object.shininess, 1.0)) : 0.0;
    return scene.ambient * object.ambient.rgb + scene.lightDiffuse.rgb * object.diffuse.rgb * diffuseTerm +
           scene.lightSpecular.rgb * specularColour * specularTerm;
}

vec3 applyFog(vec3 colour, float distance)
{
    float visibility = 1.0;
    if (scene.fogMode == 1)
        visibility = exp(-scene.fogDensity * distance);
    else if (scene.fogMode == 2)
        visibility = exp(-pow(scene.fogDensity * distance, 2.0));
    else if (scene.fogMode == 3)
        visibility = (scene.fogEnd - distance) / max(scene.fogEnd - scene.fogBegin, 1e-6);
    return mix(scene.fogColor, colour, clamp(visibility, 0.0, 1.0));
}
