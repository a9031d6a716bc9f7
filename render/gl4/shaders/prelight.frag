// The vertex colour is the light; point and spot lights add to it.
in vec3 viewPosition;
in vec3 viewNormal;
in vec2 uv;
in vec4 vertexColor;

void main()
{
    vec3 n = safeNormal(viewNormal);
    Lighting lighting;
    lighting.diffuse = vertexColor.rgb;
    lighting.specular = vec3(0.0);
    addClusteredLights(lighting, n, viewPosition, gl_FragCoord.xy, shininess());
    vec4 texel = texture(colorTexture, uv);
    vec3 rgb = texel.rgb * lighting.diffuse * material[1].rgb + lighting.specular * material[2].rgb;
    float alpha = texel.a * texture(maskTexture, uv).a * material[1].a * vertexColor.a;
    writeColor(vec4(applyFog(rgb, viewPosition), alpha));
}
