#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec3 viewPosition;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec4 colour;

layout(location = 0) out vec4 outColour;

void main()
{
    vec4 texel = sampleUnit(colorTexture, texCoord) * colour;
    texel.a *= sampleUnit(maskTexture, texCoord).a;
    outColour = vec4(applyFog(texel.rgb, length(viewPosition)), texel.a * object.diffuse.a);
}
