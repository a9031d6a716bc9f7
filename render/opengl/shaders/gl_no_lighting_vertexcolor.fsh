// Unlit: the colour texture tinted by the vertex colour, masked.
varying vec2 v_texcoord;
varying vec4 v_color;

void main()
{
    vec4 colour = texture2D(colorMap, v_texcoord) * v_color;
    gl_FragColor = outputColour(colour.rgb, colour.a * texture2D(alphaMap, v_texcoord).a);
}
