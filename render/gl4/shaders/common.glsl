// Shared by every program of the OpenGL 4 device. The device puts the
// version line and VERTEX_SHADER or FRAGMENT_SHADER in front of this file
// and the program's own file after it. Colours are linear; the framebuffer
// encodes sRGB when that output is on.

layout(std140) uniform SceneUniforms {
    mat4 projection;
    vec4 lightAmbient;
    vec4 lightDiffuse;
    vec4 lightSpecular;
    vec4 lightDirection; // view space, the way the light travels
    vec2 viewportSize;
    vec3 fogColor;
    int fogMode;         // 0 none, 1 exp, 2 exp2, 3 linear
    float fogStart;
    float fogEnd;
    float fogDensity;
};

uniform mat4 modelViewMatrix;
// ambient, diffuse (alpha: opacity), specular, emissive or (1, 1, 1, alpha),
// (shininess, colour factor)
uniform vec4 material[5];
uniform mat4 textureMatrix;

#ifdef FRAGMENT_SHADER

struct PointLight {
    vec4 positionRange;  // view space, range
    vec4 color;
};

struct SpotLight {
    vec4 positionRange;
    vec4 color;
    vec4 directionCone;  // view-space direction, 1 - cone angle / pi
};

layout(std140) uniform LightsUniforms {
    PointLight pointLights[256];
    SpotLight spotLights[256];
    uint pointLightCount;
    uint spotLightCount;
};

uniform sampler2D colorTexture;
uniform sampler2D maskTexture;
uniform sampler2D normalMapTexture;
uniform sampler2D specularMapTexture;
uniform usamplerBuffer clusters;     // (first entry, spots << 16 | points)
uniform usamplerBuffer lightIndices; // one light index per entry

out vec4 outputColor;

const float PI = 3.14159265358979;
// Depth slices: boundary k at 2^(k / 2.85) units, the last at 50.
const float SLICE_EXPONENT = 2.85;
const float CLUSTER_FAR = 50.0;
const int CLUSTER_COLUMNS = 32;
const int CLUSTER_ROWS = 32;
const int CLUSTER_SLICES = 16;
const int MAX_LIGHTS = 256;               // of each kind per frame
const int LIGHT_INDEX_ENTRIES = 8388608;  // entries of the light-index list

struct Lighting {
    vec3 diffuse;
    vec3 specular;
};

// 1 at the light, falling to exactly 0 at 3 x range where the cluster
// lists stop listing the light: (1 - (d / 3r)^4)^2 / (1 + (d / r)^2), from
// the squared distance, so that a light costs no square root.
float attenuation(float distanceSq, float range)
{
    float r = max(range, 0.0001);
    float x2 = distanceSq / (r * r);
    float q2 = x2 * (1.0 / 9.0);
    float edge = clamp(1.0 - q2 * q2, 0.0, 1.0); // pow(q, 4) costs a log and an exp
    return edge * edge / (1.0 + x2);
}

// Whether a light at `positionRange` (view position, range) reaches the
// fragment: beyond 3 x range a light of the cluster adds nothing here.
// Gives the direction towards it (n at the light itself) and its
// attenuation.
bool lightReaches(vec4 positionRange, vec3 viewPosition, vec3 n, out vec3 toLight, out float falloff)
{
    vec3 offset = positionRange.xyz - viewPosition;
    float distanceSq = dot(offset, offset);
    float reach = 3.0 * positionRange.w;
    toLight = n;
    falloff = 0.0;
    if (!(reach > 0.0 && distanceSq < reach * reach))
        return false;
    if (distanceSq > 0.0)
        toLight = offset * inversesqrt(distanceSq);
    falloff = attenuation(distanceSq, positionRange.w);
    return true;
}

// The cluster of a fragment, or -1 beyond the grid. A depth that is not a
// number (interpolated outside its triangle, or from broken geometry) is
// beyond the grid too: converted to an integer it could be any value, and
// llvmpipe then read counts from far outside the records. Slice and tile
// are clamped while still floats, before they become integers.
int clusterIndex(vec3 viewPosition, vec2 fragCoord)
{
    float depth = -viewPosition.z;
    if (!(depth > 0.0 && depth <= CLUSTER_FAR))
        return -1;
    float slice = clamp(floor(log2(depth) * SLICE_EXPONENT), 0.0, float(CLUSTER_SLICES - 1));
    vec2 size = max(viewportSize, vec2(1.0));
    vec2 tile = vec2(fragCoord.x / size.x, (size.y - fragCoord.y) / size.y) * vec2(CLUSTER_COLUMNS, CLUSTER_ROWS);
    tile = clamp(floor(tile), vec2(0.0), vec2(CLUSTER_COLUMNS - 1, CLUSTER_ROWS - 1));
    return (int(slice) * CLUSTER_ROWS + int(tile.y)) * CLUSTER_COLUMNS + int(tile.x);
}

// Every program scales the specular sum by the material's specular colour;
// the device draws materials without one (most of a world) with programs
// built with NO_SPECULAR, which leave the sum out.
void addLight(inout Lighting lighting, vec3 n, vec3 v, vec3 toLight, vec3 color, float shininess)
{
    float ndotl = max(dot(n, toLight), 0.0);
    lighting.diffuse += color * ndotl;
#ifndef NO_SPECULAR
    if (ndotl > 0.0)
        lighting.specular += color * pow(max(dot(n, normalize(toLight + v)), 0.0), shininess);
#endif
}

// The point and spot lights of the fragment's cluster.
void addClusteredLights(inout Lighting lighting, vec3 n, vec3 viewPosition, vec2 fragCoord, float shininess)
{
    int cluster = clusterIndex(viewPosition, fragCoord);
    if (cluster < 0)
        return;
    uvec2 record = texelFetch(clusters, cluster).rg;
    // No cluster lists more lights than the frame has, whatever the record
    // holds: the loops stay within the lights in view.
    int first = int(min(record.r, uint(LIGHT_INDEX_ENTRIES)));
    int points = int(min(record.g & 0xFFFFu, min(pointLightCount, uint(MAX_LIGHTS))));
    int spots = int(min(record.g >> 16, min(spotLightCount, uint(MAX_LIGHTS))));
    vec3 v = normalize(-viewPosition);
    vec3 toLight;
    float falloff;
    for (int i = 0; i < points; ++i) {
        PointLight light = pointLights[texelFetch(lightIndices, first + i).r];
        if (!lightReaches(light.positionRange, viewPosition, n, toLight, falloff))
            continue;
        addLight(lighting, n, v, toLight, light.color.rgb * falloff, shininess);
    }
    for (int j = 0; j < spots; ++j) {
        SpotLight light = spotLights[texelFetch(lightIndices, first + points + j).r];
        if (!lightReaches(light.positionRange, viewPosition, n, toLight, falloff))
            continue;
        float halfAngle = PI * (1.0 - light.directionCone.w) * 0.5;
        float cosHalf = cos(halfAngle);
        float along = dot(-toLight, normalize(light.directionCone.xyz));
        float cone = smoothstep(cosHalf, mix(cosHalf, 1.0, 0.1), along);
        addLight(lighting, n, v, toLight, light.color.rgb * falloff * cone, shininess);
    }
}

Lighting worldLighting(vec3 n, vec3 viewPosition, float shininess)
{
    Lighting lighting;
    lighting.diffuse = vec3(0.0);
    lighting.specular = vec3(0.0);
    vec3 toLight = -lightDirection.xyz;
    float len = length(toLight);
    if (len > 0.0)
        addLight(lighting, n, normalize(-viewPosition), toLight / len, vec3(1.0), shininess);
    lighting.specular *= lightSpecular.rgb;
    lighting.diffuse *= lightDiffuse.rgb;
    return lighting;
}

vec3 safeNormal(vec3 n)
{
    float len = length(n);
    return len > 0.0 ? n / len : vec3(0.0, 0.0, 1.0);
}

float shininess()
{
    return max(material[4].x, 1.0);
}

// Lit colour of a surface from its texel, mask, lights and material.
vec4 shade(vec4 texel, float mask, Lighting lighting, vec3 specularScale)
{
    vec3 rgb = texel.rgb * (lightAmbient.rgb * material[0].rgb + lighting.diffuse * material[1].rgb) +
               lighting.specular * material[2].rgb * specularScale;
    return vec4(rgb, texel.a * mask * material[1].a);
}

// The colour a fragment writes. Programs built with DISCARD_TRANSPARENT
// (those of blended draws, and of masked ones whatever the blend state)
// drop a fragment whose alpha is 0, as the fixed-function renderers' alpha
// test does: it would otherwise still write depth, and hide whatever the
// scene draws behind it later (through the gaps of a masked fence). Other
// draws keep programs without the discard, which would cost them early
// depth tests.
void writeColor(vec4 color)
{
#ifdef DISCARD_TRANSPARENT
    if (!(color.a > 0.0))
        discard;
#endif
    outputColor = color;
}

vec3 applyFog(vec3 color, vec3 viewPosition)
{
    float distance = length(viewPosition);
    float visibility = 1.0;
    if (fogMode == 1)
        visibility = exp(-fogDensity * distance);
    else if (fogMode == 2)
        visibility = exp(-(fogDensity * distance) * (fogDensity * distance));
    else if (fogMode == 3)
        visibility = fogEnd > fogStart ? (fogEnd - distance) / (fogEnd - fogStart) : (distance < fogEnd ? 1.0 : 0.0);
    return mix(fogColor, color, clamp(visibility, 0.0, 1.0));
}

#endif
