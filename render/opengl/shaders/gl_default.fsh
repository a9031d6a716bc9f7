// Lit surfaces with a colour texture and a mask; with GRID, terrain with
// lines at the cell edges (whole texture coordinates).
varying vec3 v_position;
varying vec3 v_normal;
varying vec2 v_texcoord;
#ifdef GRID
varying vec2 v_gridcoord;
#endif

void main()
{
    vec3 diffuse;
    vec3 specular;
    computeLighting(safeNormalize(v_normal), v_position, diffuse, specular);
    vec4 texel = texture2D(colorMap, v_texcoord);
    float mask = texture2D(alphaMap, v_texcoord).a;
    vec3 rgb = texel.rgb * (worldLight.ambient.rgb * material.ambient.rgb + diffuse * material.diffuse.rgb) +
               specular * material.specular.rgb;
#ifdef GRID
    vec2 edge = abs(fract(v_gridcoord - 0.5) - 0.5) / max(fwidth(v_gridcoord), vec2(1e-5));
    rgb = mix(vec3(0.0, 1.0, 0.0), rgb, clamp(min(edge.x, edge.y) - 0.5, 0.0, 1.0));
#endif
    gl_FragColor = outputColour(applyFog(rgb, v_position), texel.a * mask * material.diffuse.a);
}
