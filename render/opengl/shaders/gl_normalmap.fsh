// Lit surfaces whose normal comes from the normal map (unit 2); with
// SPECULARMAP the specular light is scaled by the specular map (unit 3).
uniform sampler2D normalMap;
#ifdef SPECULARMAP
uniform sampler2D specularMap;
#endif

varying vec3 v_position;
varying vec3 v_normal;
varying vec3 v_tangent;
varying vec3 v_bitangent;
varying vec2 v_texcoord;

void main()
{
    vec3 mapped = texture2D(normalMap, v_texcoord).xyz * 2.0 - 1.0;
    vec3 n = safeNormalize(mat3(safeNormalize(v_tangent), safeNormalize(v_bitangent), safeNormalize(v_normal)) *
                           mapped);
    vec3 diffuse;
    vec3 specular;
    computeLighting(n, v_position, diffuse, specular);
#ifdef SPECULARMAP
    specular *= texture2D(specularMap, v_texcoord).rgb;
#endif
    vec4 texel = texture2D(colorMap, v_texcoord);
    float mask = texture2D(alphaMap, v_texcoord).a;
    vec3 rgb = texel.rgb * (worldLight.ambient.rgb * material.ambient.rgb + diffuse * material.diffuse.rgb) +
               specular * material.specular.rgb;
    gl_FragColor = outputColour(applyFog(rgb, v_position), texel.a * mask * material.diffuse.a);
}
