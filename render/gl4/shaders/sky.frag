// Four sky colours from the zenith (0) to the horizon (3) and two cloud
// layers projected onto a flat ceiling.
in vec3 direction;

uniform sampler2D cloudsTexture1;
uniform sampler2D cloudsTexture2;
uniform vec3 skyColor[4];
uniform vec4 cloudColor[2];
uniform vec2 cloudScale[2];
uniform vec2 cloudOffset[2];

vec3 layer(vec3 color, vec4 texel, int index, float fade)
{
    float alpha = texel.a * cloudColor[index].a * fade;
    return mix(color, texel.rgb * cloudColor[index].rgb, clamp(alpha, 0.0, 1.0));
}

void main()
{
    vec3 d = normalize(direction);
    float height = clamp(d.y, 0.0, 1.0);
    float t = (1.0 - height) * 3.0;
    int band = min(int(t), 2);
    vec3 color = mix(skyColor[band], skyColor[band + 1], t - float(band));

    vec2 ceiling = d.xz / (abs(d.y) + 0.25);
    float fade = smoothstep(0.0, 0.2, d.y);
    color = layer(color, texture(cloudsTexture1, ceiling * cloudScale[0] + cloudOffset[0]), 0, fade);
    color = layer(color, texture(cloudsTexture2, ceiling * cloudScale[1] + cloudOffset[1]), 1, fade);
    outputColor = vec4(color, 1.0);
}
