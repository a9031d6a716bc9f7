// The normal-mapped fragment: NORMAL_MAP_PRELIGHT and NORMAL_MAP_SPECULAR
// select the variant.
#include "clusters.glsl"
#include "transparent.glsl"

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
    vec3 normal = safeNormal(viewNormal);
    vec3 tangent = safeNormal(viewTangent.xyz - normal * dot(normal, viewTangent.xyz));
    vec3 bitangent = cross(normal, tangent) * viewTangent.w;
    vec3 mapped = sampleUnit(normalMap, normalMapSampler, texCoord).xyz * 2.0 - 1.0;
    vec3 n = safeNormal(mat3(tangent, bitangent, normal) * mapped);
#ifdef NORMAL_MAP_SPECULAR
    vec3 specularScale = sampleUnit(specularMap, specularMapSampler, texCoord).rgb;
#else
    vec3 specularScale = vec3(1.0);
#endif
    vec4 texel = sampleUnit(colorTexture, colorSampler, texCoord);
    float mask = sampleUnit(maskTexture, maskSampler, texCoord).a;
#ifdef NORMAL_MAP_PRELIGHT
    // The vertex colour is the light; the normal map shapes the point and
    // spot lights.
    Lighting lighting;
    lighting.diffuse = colour.rgb;
    lighting.specular = vec3(0.0);
    addClusteredLights(lighting.diffuse, lighting.specular, n, viewPosition, gl_FragCoord.xy, materialShininess());
    vec3 rgb = texel.rgb * lighting.diffuse * object.diffuse.rgb +
               lighting.specular * object.specular.rgb * specularScale;
    float alpha = texel.a * mask * object.diffuse.a * colour.a;
    outColour = keptColour(vec4(applyFog(rgb, length(viewPosition)), alpha));
#else
    Lighting lighting = worldLighting(n, viewPosition);
    addClusteredLights(lighting.diffuse, lighting.specular, n, viewPosition, gl_FragCoord.xy, materialShininess());
    vec4 shaded = shade(texel, mask, lighting, specularScale);
    outColour = keptColour(vec4(applyFog(shaded.rgb, length(viewPosition)), shaded.a));
#endif
}
