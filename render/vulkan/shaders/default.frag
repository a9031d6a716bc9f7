#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec3 viewPosition;
layout(location = 1) in vec3 viewNormal;
layout(location = 2) in vec2 texCoord;

layout(location = 0) out vec4 outColour;

void main()
{
    vec4 texel = sampleUnit(colorTexture, texCoord);
    texel.a *= sampleUnit(maskTexture, texCoord).a;
    vec3 lit = worldLight(normalize(viewNormal), viewPosition, object.specular.rgb);
    outColour = vec4(applyFog(texel.rgb * lit, length(viewPosition)), texel.a * object.diffuse.a);
}
