#version 450
#extension GL_GOOGLE_include_directive : require
// One triangle covering the target; passes the view-space point of a plane
// facing the camera at planeDepth under each pixel (the plane is parallel
// to the image, so plain interpolation is exact).
#include "common.glsl"

layout(constant_id = 0) const float planeDepth = 5.0;
layout(location = 0) out vec3 viewPosition;

void main()
{
    vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    vec2 ndc = corner * 2.0 - 1.0;
    vec4 far = inverse(projection) * vec4(ndc, 1.0, 1.0);
    vec3 ray = far.xyz / far.w;
    viewPosition = ray * (planeDepth / -ray.z);
    gl_Position = vec4(ndc, 0.0, 1.0);
}
