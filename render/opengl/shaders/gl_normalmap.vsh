// Lit surfaces with a normal map: the tangent frame in eye space.
attribute vec3 a_normal;
attribute vec2 a_texcoord;
attribute vec4 a_tangent; // w: handedness

varying vec3 v_position;
varying vec3 v_normal;
varying vec3 v_tangent;
varying vec3 v_bitangent;
varying vec2 v_texcoord;

void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_position = eye.xyz;
    v_normal = gl_NormalMatrix * a_normal;
    v_tangent = gl_NormalMatrix * a_tangent.xyz;
    v_bitangent = cross(v_normal, v_tangent) * (a_tangent.w < 0.0 ? -1.0 : 1.0);
    v_texcoord = (gl_TextureMatrix[0] * vec4(a_texcoord, 0.0, 1.0)).xy;
    gl_Position = gl_ProjectionMatrix * eye;
}
