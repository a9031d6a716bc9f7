#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
#include "transparent.glsl"

layout(location = 0) in vec2 texCoord;

layout(location = 0) out vec4 outColour;

void main()
{
    outColour = keptColour(object.color * sampleUnit(colorTexture, colorSampler, texCoord));
}
