// GPU-skinned MD5 vertices: up to four joints per vertex, weighted. The
// joint indices are integers (GLSL 1.30, or EXT_gpu_shader4 before it).
#if __VERSION__ < 130
#extension GL_EXT_gpu_shader4 : require
#endif

uniform mat4 skinningMatrices[94];

attribute vec3 a_normal;
attribute vec2 a_texcoord;
attribute vec4 a_weights;
#if __VERSION__ >= 130
in ivec4 a_joints;
#else
attribute ivec4 a_joints;
#endif

varying vec3 v_position;
varying vec3 v_normal;
varying vec2 v_texcoord;
varying vec2 v_gridcoord;

void main()
{
    mat4 skin = a_weights.x * skinningMatrices[a_joints.x] + a_weights.y * skinningMatrices[a_joints.y] +
                a_weights.z * skinningMatrices[a_joints.z] + a_weights.w * skinningMatrices[a_joints.w];
    vec4 posed = skin * vec4(gl_Vertex.xyz, 1.0);
    vec3 normal = (skin * vec4(a_normal, 0.0)).xyz;
    vec4 eye = gl_ModelViewMatrix * posed;
    v_position = eye.xyz;
    v_normal = gl_NormalMatrix * normal;
    v_texcoord = (gl_TextureMatrix[0] * vec4(a_texcoord, 0.0, 1.0)).xy;
    v_gridcoord = a_texcoord;
    gl_Position = gl_ProjectionMatrix * eye;
}
