// Prelit surfaces; the normal map shapes the point and spot lights.
in vec3 viewPosition;
in vec3 viewNormal;
in vec3 viewTangent;
in vec3 viewBitangent;
in vec2 uv;
in vec4 vertexColor;

void main()
{
    vec3 mapped = texture(normalMapTexture, uv).xyz * 2.0 - 1.0;
    vec3 n = safeNormal(mat3(safeNormal(viewTangent), safeNormal(viewBitangent), safeNormal(viewNormal)) * mapped);
    Lighting lighting;
    lighting.diffuse = vertexColor.rgb;
    lighting.specular = vec3(0.0);
    addClusteredLights(lighting, n, viewPosition, gl_FragCoord.xy, shininess());
    vec4 texel = texture(colorTexture, uv);
    vec3 rgb = texel.rgb * lighting.diffuse * material[1].rgb + lighting.specular * material[2].rgb;
    float alpha = texel.a * texture(maskTexture, uv).a * material[1].a * vertexColor.a;
    writeColor(vec4(applyFog(rgb, viewPosition), alpha));
}
