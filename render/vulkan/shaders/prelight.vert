#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 4) in vec4 inColour;

layout(location = 0) out vec3 viewPosition;
layout(location = 1) out vec2 texCoord;
layout(location = 2) out vec4 colour;
layout(location = 3) out vec3 viewNormal;

void main()
{
    vec4 position = object.modelView * vec4(inPosition, 1.0);
    viewPosition = position.xyz;
    texCoord = (object.textureMatrix * vec4(inTexCoord, 0.0, 1.0)).xy;
    colour = inColour;
    viewNormal = mat3(object.modelView) * inNormal;
    gl_Position = projection * position;
}
