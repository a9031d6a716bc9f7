#version 450
#extension GL_GOOGLE_include_directive : require
// The clustered lights' diffuse and specular sums on a surface facing the
// camera, as the renderer's fragment shaders add them.
#include "common.glsl"
#include "clusters.glsl"

layout(location = 0) in vec3 viewPosition;
layout(location = 0) out vec4 diffuseOut;
layout(location = 1) out vec4 specularOut;

void main()
{
    vec3 diffuse = vec3(0.0);
    vec3 specular = vec3(0.0);
    addClusteredLights(diffuse, specular, vec3(0.0, 0.0, 1.0), viewPosition, gl_FragCoord.xy, 10.0);
    diffuseOut = vec4(diffuse, 1.0);
    specularOut = vec4(specular, 1.0);
}
