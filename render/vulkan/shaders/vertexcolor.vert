#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 2) in vec2 inTexCoord;
layout(location = 4) in vec4 inColour;

layout(location = 0) out vec4 colour;
layout(location = 1) out vec2 texCoord;

void main()
{
    colour = inColour;
    texCoord = (object.textureMatrix * vec4(inTexCoord, 0.0, 1.0)).xy;
    gl_Position = projection * object.modelView * vec4(inPosition, 1.0);
}
