// Clustered point and spot lights (set 0, binding 2), lit the way the
// OpenGL 4 device lights them. Include after common.glsl (it reads
// scene.viewportSize). The CPU side (ClusteredShading.h) writes, per
// swapchain image:
//   16384 entries (spots << 16 | points, first byte of the cluster's list),
//   256 point lights, 256 spot lights (view space),
//   the light index list, one byte per entry (points first, then spots).
// Cluster index = (slice x 32 + row) x 32 + column; row 0 is the top of
// the view (gl_FragCoord.y counts down from the top in Vulkan).

struct ClusterPointLight {
    vec4 positionRange; // view space, range
    vec4 color;
};

struct ClusterSpotLight {
    vec4 positionRange;
    vec4 color;
    vec4 directionCone; // view-space direction, 1 - cone angle / pi
};

layout(std430, set = 0, binding = 2) readonly buffer Clusters {
    uvec2 clusterTable[16384];
    ClusterPointLight clusterPoints[256];
    ClusterSpotLight clusterSpots[256];
    uint clusterIndexWords[]; // four byte entries per word, little-endian
};

const float CLUSTER_PI = 3.14159265358979;
// Depth slices: boundary k at 2^(k / 2.85) units, the last at 50.
const float CLUSTER_SLICE_EXPONENT = 2.85;
const float CLUSTER_FAR = 50.0;
const int CLUSTER_COLUMNS = 32;
const int CLUSTER_ROWS = 32;
const int CLUSTER_SLICES = 16;

// 1 at the light, falling to exactly 0 at 3 x range where the cluster
// lists stop listing the light: (1 - (d / 3r)^4)^2 / (1 + (d / r)^2), from
// the squared distance, so that a light costs no square root (pow() would
// cost a log and an exp).
float clusterAttenuation(float distanceSq, float range)
{
    float r = max(range, 0.0001);
    float x2 = distanceSq / (r * r);
    float q2 = x2 * (1.0 / 9.0);
    float edge = clamp(1.0 - q2 * q2, 0.0, 1.0);
    return edge * edge / (1.0 + x2);
}

// The direction from the fragment towards a light at `positionRange` (n at the
// light itself) and the light's attenuation there. No branch: lavapipe
// would run both sides anyway, and beyond its reach the attenuation is 0.
void clusterLightReach(vec4 positionRange, vec3 viewPosition, vec3 n, out vec3 toLight, out float falloff)
{
    vec3 offset = positionRange.xyz - viewPosition;
    float distanceSq = dot(offset, offset);
    toLight = distanceSq > 0.0 ? offset * inversesqrt(distanceSq) : n;
    falloff = clusterAttenuation(distanceSq, positionRange.w);
}

// The cluster of a fragment, or -1 beyond the grid; a depth that is not a
// number is beyond it too (as an integer it could be any value).
int clusterIndexOf(vec3 viewPosition, vec2 fragCoord)
{
    float depth = -viewPosition.z;
    if (!(depth > 0.0 && depth <= CLUSTER_FAR))
        return -1;
    int slice = clamp(int(floor(log2(depth) * CLUSTER_SLICE_EXPONENT)), 0, CLUSTER_SLICES - 1);
    vec2 size = max(scene.viewportSize, vec2(1.0));
    int column = clamp(int(fragCoord.x / size.x * float(CLUSTER_COLUMNS)), 0, CLUSTER_COLUMNS - 1);
    int row = clamp(int(fragCoord.y / size.y * float(CLUSTER_ROWS)), 0, CLUSTER_ROWS - 1);
    return (slice * CLUSTER_ROWS + row) * CLUSTER_COLUMNS + column;
}

uint clusterLightIndex(uint entry)
{
    return (clusterIndexWords[entry >> 2u] >> ((entry & 3u) * 8u)) & 0xFFu;
}

// A shader built with NO_SPECULAR (for materials whose specular colour is
// black) leaves the specular sum out: lavapipe runs every instruction of a
// shader whatever its branches decide, so only a shader without the sum
// saves its cost.
void addClusterLight(inout vec3 diffuse, inout vec3 specular, vec3 n, vec3 v, vec3 toLight, vec3 color,
                     float shininess)
{
    float ndotl = max(dot(n, toLight), 0.0);
    diffuse += color * ndotl;
#ifndef NO_SPECULAR
    if (ndotl > 0.0)
        specular += color * pow(max(dot(n, normalize(toLight + v)), 0.0), shininess);
#endif
}

// Adds the point and spot lights of the fragment's cluster to diffuse and
// specular (unscaled by the material).
void addClusteredLights(inout vec3 diffuse, inout vec3 specular, vec3 n, vec3 viewPosition, vec2 fragCoord,
                        float shininess)
{
    int cluster = clusterIndexOf(viewPosition, fragCoord);
    if (cluster < 0)
        return;
    uvec2 entry = clusterTable[cluster];
    // A list never holds more than 256 lights of a kind.
    uint points = min(entry.x & 0xFFFFu, 256u);
    uint spots = min(entry.x >> 16u, 256u);
    uint first = entry.y;
    vec3 v = normalize(-viewPosition);
    vec3 toLight;
    float falloff;
    for (uint i = 0u; i < points; ++i) {
        ClusterPointLight light = clusterPoints[clusterLightIndex(first + i)];
        clusterLightReach(light.positionRange, viewPosition, n, toLight, falloff);
        addClusterLight(diffuse, specular, n, v, toLight, light.color.rgb * falloff, shininess);
    }
    for (uint j = 0u; j < spots; ++j) {
        ClusterSpotLight light = clusterSpots[clusterLightIndex(first + points + j)];
        clusterLightReach(light.positionRange, viewPosition, n, toLight, falloff);
        float halfAngle = CLUSTER_PI * (1.0 - light.directionCone.w) * 0.5;
        float cosHalf = cos(halfAngle);
        float along = dot(-toLight, normalize(light.directionCone.xyz));
        float cone = smoothstep(cosHalf, mix(cosHalf, 1.0, 0.1), along);
        addClusterLight(diffuse, specular, n, v, toLight, light.color.rgb * falloff * cone, shininess);
    }
}
