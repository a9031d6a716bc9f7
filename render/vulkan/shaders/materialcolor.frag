#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec2 texCoord;

layout(location = 0) out vec4 outColour;

void main()
{
    outColour = object.color * sampleUnit(colorTexture, colorSampler, texCoord);
}
