#version 450
// The probed texture at one level and one place, whatever the pixel.
layout(set = 0, binding = 0) uniform texture2D probed;
layout(set = 0, binding = 1) uniform sampler probeSampler;
layout(push_constant) uniform Where {
    vec2 uv;
    float lod;
} where;
layout(location = 0) out vec4 colour;

void main()
{
    colour = textureLod(sampler2D(probed, probeSampler), where.uv, where.lod);
}
