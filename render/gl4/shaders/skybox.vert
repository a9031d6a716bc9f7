// Skybox geometry around the camera, placed on the far plane so that it is
// only seen where the world left the depth buffer empty.
layout(location = 0) in vec4 position;
layout(location = 2) in vec2 texCoord;
layout(location = 4) in vec4 color;

out vec2 uv;
out vec4 vertexColor;

void main()
{
    uv = (textureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
    vertexColor = color;
    vec4 clip = projection * (modelViewMatrix * vec4(position.xyz, 1.0));
    gl_Position = clip.xyww;
}
