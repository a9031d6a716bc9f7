#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec4 inTangent;
layout(location = 4) in vec4 inColour;

layout(location = 0) out vec3 viewPosition;
layout(location = 1) out vec3 viewNormal;
layout(location = 2) out vec2 texCoord;
layout(location = 3) out vec4 viewTangent;
layout(location = 4) out vec4 colour;

void main()
{
    vec4 position = object.modelView * vec4(inPosition, 1.0);
    viewPosition = position.xyz;
    viewNormal = mat3(object.modelView) * inNormal;
    viewTangent = vec4(mat3(object.modelView) * inTangent.xyz, inTangent.w == 0.0 ? 1.0 : inTangent.w);
    texCoord = (object.textureMatrix * vec4(inTexCoord, 0.0, 1.0)).xy;
    colour = inColour;
    gl_Position = projection * position;
}
