#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
#include "transparent.glsl"

layout(location = 0) in vec4 colour;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec4 outColour;

void main()
{
    outColour = keptColour(colour * sampleUnit(colorTexture, colorSampler, texCoord));
}
