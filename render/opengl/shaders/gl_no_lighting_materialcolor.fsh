// Unlit surfaces in the material colour (sprites: the texture's shape).
varying vec2 v_texcoord;

void main()
{
    vec4 colour = texture2D(colorMap, v_texcoord) * material.diffuse;
    gl_FragColor = outputColour(colour.rgb, colour.a * texture2D(alphaMap, v_texcoord).a);
}
