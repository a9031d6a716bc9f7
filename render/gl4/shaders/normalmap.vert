// Lit surfaces with a normal map: the tangent frame in view space.
layout(location = 0) in vec4 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texCoord;
layout(location = 3) in vec4 tangent; // w: handedness

out vec3 viewPosition;
out vec3 viewNormal;
out vec3 viewTangent;
out vec3 viewBitangent;
out vec2 uv;

void main()
{
    vec4 p = modelViewMatrix * vec4(position.xyz, 1.0);
    mat3 normalMatrix = transpose(inverse(mat3(modelViewMatrix)));
    viewPosition = p.xyz;
    viewNormal = normalMatrix * normal;
    viewTangent = mat3(modelViewMatrix) * tangent.xyz;
    viewBitangent = cross(viewNormal, viewTangent) * (tangent.w < 0.0 ? -1.0 : 1.0);
    uv = (textureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
    gl_Position = projection * p;
}
