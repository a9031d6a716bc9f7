// Unlit: the colour texture tinted by the vertex colour.
in vec2 uv;
in vec4 vertexColor;

void main()
{
    writeColor(texture(colorTexture, uv) * vertexColor);
}
