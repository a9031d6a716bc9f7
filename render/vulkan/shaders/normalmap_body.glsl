// The normal-mapped fragment: NORMAL_MAP_PRELIGHT and NORMAL_MAP_SPECULAR
// select the variant.
layout(location = 0) in vec3 viewPosition;
layout(location = 1) in vec3 viewNormal;
layout(location = 2) in vec2 texCoord;
layout(location = 3) in vec4 viewTangent;
#ifdef NORMAL_MAP_PRELIGHT
layout(location = 4) in vec4 colour;
#endif

layout(location = 0) out vec4 outColour;

void main()
{
    vec3 normal = normalize(viewNormal);
    vec3 tangent = normalize(viewTangent.xyz - normal * dot(normal, viewTangent.xyz));
    vec3 bitangent = cross(normal, tangent) * viewTangent.w;
    vec3 mapped = sampleUnit(normalMap, texCoord).xyz * 2.0 - 1.0;
    normal = normalize(mat3(tangent, bitangent, normal) * mapped);
#ifdef NORMAL_MAP_SPECULAR
    vec3 specularColour = object.specular.rgb * sampleUnit(specularMap, texCoord).rgb;
#else
    vec3 specularColour = object.specular.rgb;
#endif
    vec4 texel = sampleUnit(colorTexture, texCoord);
    texel.a *= sampleUnit(maskTexture, texCoord).a;
    vec3 lit = worldLight(normal, viewPosition, specularColour);
#ifdef NORMAL_MAP_PRELIGHT
    lit = max(lit, colour.rgb);
    texel.a *= colour.a;
#endif
    outColour = vec4(applyFog(texel.rgb * lit, length(viewPosition)), texel.a * object.diffuse.a);
}
