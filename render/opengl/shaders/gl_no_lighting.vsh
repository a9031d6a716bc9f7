// Unlit surfaces: overlays, labels, sprites.
attribute vec2 a_texcoord;

varying vec2 v_texcoord;

void main()
{
    v_texcoord = (gl_TextureMatrix[0] * vec4(a_texcoord, 0.0, 1.0)).xy;
    gl_Position = gl_ProjectionMatrix * (gl_ModelViewMatrix * gl_Vertex);
}
