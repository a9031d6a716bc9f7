// Unlit: the colour texture tinted by the first material colour.
in vec2 uv;
in vec4 vertexColor;

void main()
{
    writeColor(texture(colorTexture, uv) * material[0]);
}
