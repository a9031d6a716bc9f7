// Shared by every fragment shader of the per-pixel-lit OpenGL device: the
// device compiles it after its defines and before the shader's own text.
// Positions and normals are in eye space; colours are linear, and with
// GAMMA_CORRECTION the output is raised to 1 / 2.2 here (the framebuffer
// cannot encode sRGB itself). NUM_LIGHTS is the lights a program has room
// for (the world light and NUM_LIGHTS - 1 positional ones); localLightCount
// says how many of the positional ones shine, so that one program serves
// every light count. NO_SPECULAR builds the matte twin of a program, for
// materials whose specular colour is black: without the specular sums,
// whose terms such a material multiplies by 0 (a software rasteriser runs
// them whatever a branch decides).

uniform sampler2D colorMap;
uniform sampler2D alphaMap;

struct MaterialParameters {
    vec4 ambient;
    vec4 diffuse;
    vec4 specular;
    float shininess;
};
uniform MaterialParameters material;

struct WorldLightParameters {
    vec4 position; // the way the light travels, w 0
    vec4 ambient;
    vec4 diffuse;
    vec4 specular;
};
uniform WorldLightParameters worldLight;

#if NUM_LIGHTS > 1
struct LightParameters {
    vec4 position;
    vec4 diffuse;
    vec4 attenuation;      // constant, linear, quadratic
    vec4 direction_cutoff; // unit direction; cosine of half the cone angle, below -1 for a point light
    float cone_scale;      // 1 / the width of the cone's soft edge (a tenth of the way to its axis)
};
uniform LightParameters lights[NUM_LIGHTS - 1];
uniform int localLightCount;
#endif

// 0 none, 1 exponential, 2 squared exponential, 3 linear (gl_Fog holds the rest).
uniform int fogMode;

vec3 safeNormalize(vec3 v)
{
    float l = length(v);
    return l > 0.0 ? v / l : vec3(0.0, 0.0, 1.0);
}

// A light of `colour` scaled by `strength` (its falloff): the scalars
// multiply first, so that a pixel pays one product per colour channel.
void addLight(inout vec3 diffuse, inout vec3 specular, vec3 n, vec3 v, vec3 toLight, vec3 colour, float strength,
              bool shiny)
{
    float ndotl = max(dot(n, toLight), 0.0);
    diffuse += colour * (strength * ndotl);
#ifndef NO_SPECULAR
    if (shiny && ndotl > 0.0)
        specular += colour * (strength * pow(max(dot(n, safeNormalize(toLight + v)), 0.0), max(material.shininess, 1.0)));
#endif
}

// The diffuse and specular light at eye-space point p with normal n.
void computeLighting(vec3 n, vec3 p, out vec3 diffuse, out vec3 specular)
{
    diffuse = vec3(0.0);
    specular = vec3(0.0);
    vec3 v = safeNormalize(-p);
    vec3 toSun = -worldLight.position.xyz;
    if (length(toSun) > 0.0) {
        vec3 d = vec3(0.0);
        vec3 s = vec3(0.0);
        addLight(d, s, n, v, normalize(toSun), vec3(1.0), 1.0, true);
        diffuse += d * worldLight.diffuse.rgb;
        specular += s * worldLight.specular.rgb;
    }
#if NUM_LIGHTS > 1
#ifdef LOCAL_LIGHTS_SPECULAR
    const bool localSpecular = true;
#else
    const bool localSpecular = false;
#endif
    for (int i = 0; i < localLightCount && i < NUM_LIGHTS - 1; ++i) {
        // From the squared distance: one inverse square root gives the
        // distance and the direction, without a division per component.
        vec3 offset = lights[i].position.xyz - p;
        float distanceSq = dot(offset, offset);
        float inverse = inversesqrt(max(distanceSq, 1e-30));
        float distance = distanceSq * inverse;
        vec3 toLight = distanceSq > 0.0 ? offset * inverse : n;
        vec4 a = lights[i].attenuation;
        float attenuation = 1.0 / max(a.x + a.y * distance + a.z * distanceSq, 1e-6);
        // No branch for point lights: a software rasteriser runs both sides
        // of a branch for every light. Their cone lies below -1, where the
        // factor is 1. The soft edge's width comes divided already: the
        // smooth step without a division per pixel.
        float along = dot(-toLight, lights[i].direction_cutoff.xyz);
        float edge = clamp((along - lights[i].direction_cutoff.w) * lights[i].cone_scale, 0.0, 1.0);
        attenuation *= edge * edge * (3.0 - 2.0 * edge);
        addLight(diffuse, specular, n, v, toLight, lights[i].diffuse.rgb, attenuation, localSpecular);
    }
#endif
}

vec3 applyFog(vec3 colour, vec3 p)
{
    float distance = length(p);
    float visibility = 1.0;
    if (fogMode == 1)
        visibility = exp(-gl_Fog.density * distance);
    else if (fogMode == 2)
        visibility = exp(-(gl_Fog.density * distance) * (gl_Fog.density * distance));
    else if (fogMode == 3)
        visibility = gl_Fog.end > gl_Fog.start ? (gl_Fog.end - distance) / (gl_Fog.end - gl_Fog.start)
                                               : (distance < gl_Fog.end ? 1.0 : 0.0);
    return mix(gl_Fog.color.rgb, colour, clamp(visibility, 0.0, 1.0));
}

vec4 outputColour(vec3 rgb, float alpha)
{
#ifdef GAMMA_CORRECTION
    rgb = pow(clamp(rgb, 0.0, 1.0), vec3(1.0 / 2.2));
#endif
    return vec4(rgb, alpha);
}
