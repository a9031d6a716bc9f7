// Surfaces whose vertex colours carry their precomputed lighting.
layout(location = 0) in vec4 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texCoord;
layout(location = 4) in vec4 color;

out vec3 viewPosition;
out vec3 viewNormal;
out vec2 uv;
out vec4 vertexColor;

void main()
{
    vec4 p = modelViewMatrix * vec4(position.xyz, 1.0);
    viewPosition = p.xyz;
    viewNormal = transpose(inverse(mat3(modelViewMatrix))) * normal;
    uv = (textureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
    vertexColor = color;
    gl_Position = projection * p;
}
