// Lit surfaces: eye-space position and normal for per-pixel lighting. The
// position comes from the fixed vertex array, the matrices from GL's.
attribute vec3 a_normal;
attribute vec2 a_texcoord;

varying vec3 v_position;
varying vec3 v_normal;
varying vec2 v_texcoord;
varying vec2 v_gridcoord;

void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_position = eye.xyz;
    v_normal = gl_NormalMatrix * a_normal;
    v_texcoord = (gl_TextureMatrix[0] * vec4(a_texcoord, 0.0, 1.0)).xy;
    v_gridcoord = a_texcoord;
    gl_Position = gl_ProjectionMatrix * eye;
}
