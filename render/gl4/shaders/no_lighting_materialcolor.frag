// Unlit: the colour texture tinted by the first material colour.
in vec2 uv;
in vec4 vertexColor;

void main()
{
    outputColor = texture(colorTexture, uv) * material[0];
}
