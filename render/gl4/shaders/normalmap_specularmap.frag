// As normalmap.frag, with the specular strength from the map on unit 3.
in vec3 viewPosition;
in vec3 viewNormal;
in vec3 viewTangent;
in vec3 viewBitangent;
in vec2 uv;

void main()
{
    vec3 mapped = texture(normalMapTexture, uv).xyz * 2.0 - 1.0;
    vec3 n = safeNormal(mat3(safeNormal(viewTangent), safeNormal(viewBitangent), safeNormal(viewNormal)) * mapped);
    Lighting lighting = worldLighting(n, viewPosition, shininess());
    addClusteredLights(lighting, n, viewPosition, gl_FragCoord.xy, shininess());
    vec4 color = shade(texture(colorTexture, uv), texture(maskTexture, uv).a, lighting,
                       texture(specularMapTexture, uv).rgb);
    writeColor(vec4(applyFog(color.rgb, viewPosition), color.a));
}
