#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
#include "transparent.glsl"
#include "clusters.glsl"

layout(location = 0) in vec3 viewPosition;
layout(location = 1) in vec3 viewNormal;
layout(location = 2) in vec2 texCoord;

layout(location = 0) out vec4 outColour;

void main()
{
    vec3 n = safeNormal(viewNormal);
    Lighting lighting = worldLighting(n, viewPosition);
    addClusteredLights(lighting.diffuse, lighting.specular, n, viewPosition, gl_FragCoord.xy, materialShininess());
    vec4 texel = sampleUnit(colorTexture, colorSampler, texCoord);
    vec4 colour = shade(texel, sampleUnit(maskTexture, maskSampler, texCoord).a, lighting, vec3(1.0));
    outColour = keptColour(vec4(applyFog(colour.rgb, length(viewPosition)), colour.a));
}
