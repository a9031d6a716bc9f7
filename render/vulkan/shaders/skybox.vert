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
    // The background sits on the far plane, whatever its size.
    vec4 position = projection * vec4(mat3(object.modelView) * inPosition, 1.0);
    colour = inColour;
    texCoord = inTexCoord;
    gl_Position = position.xyww;
}
