// Lit surfaces with a colour texture and a mask.
in vec3 viewPosition;
in vec3 viewNormal;
in vec2 uv;

void main()
{
    vec3 n = safeNormal(viewNormal);
    Lighting lighting = worldLighting(n, viewPosition, shininess());
    addClusteredLights(lighting, n, viewPosition, gl_FragCoord.xy, shininess());
    vec4 color = shade(texture(colorTexture, uv), texture(maskTexture, uv).a, lighting, vec3(1.0));
    writeColor(vec4(applyFog(color.rgb, viewPosition), color.a));
}
