#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
#include "transparent.glsl"
#include "clusters.glsl"

// The vertex colour is the light; point and spot lights add to it.
layout(location = 0) in vec3 viewPosition;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec4 colour;
layout(location = 3) in vec3 viewNormal;

layout(location = 0) out vec4 outColour;

void main()
{
    vec3 n = safeNormal(viewNormal);
    Lighting lighting;
    lighting.diffuse = colour.rgb;
    lighting.specular = vec3(0.0);
    addClusteredLights(lighting.diffuse, lighting.specular, n, viewPosition, gl_FragCoord.xy, materialShininess());
    vec4 texel = sampleUnit(colorTexture, colorSampler, texCoord);
    vec3 rgb = texel.rgb * lighting.diffuse * object.diffuse.rgb + lighting.specular * object.specular.rgb;
    float alpha = texel.a * sampleUnit(maskTexture, maskSampler, texCoord).a * object.diffuse.a * colour.a;
    outColour = keptColour(vec4(applyFog(rgb, length(viewPosition)), alpha));
}
