#version 450
#extension GL_GOOGLE_include_directive : require
#define NORMAL_MAP_SPECULAR
#include "common.glsl"
#include "normalmap_body.glsl"
