// Four sky colours from the zenith (0) to the horizon (3) and two cloud
// layers projected onto a flat ceiling.
uniform sampler2D cloudsTexture1;
uniform sampler2D cloudsTexture2;
uniform vec3 skyColor[4];
uniform vec4 cloudColor[2];
uniform vec2 cloudScale[2];
uniform vec2 cloudOffset[2];

varying vec3 v_direction;

vec3 cloudLayer(vec3 colour, vec4 texel, vec4 tint, float fade)
{
    return mix(colour, texel.rgb * tint.rgb, clamp(texel.a * tint.a * fade, 0.0, 1.0));
}

void main()
{
    vec3 d = safeNormalize(v_direction);
    float t = (1.0 - clamp(d.y, 0.0, 1.0)) * 3.0;
    vec3 colour;
    if (t < 1.0)
        colour = mix(skyColor[0], skyColor[1], t);
    else if (t < 2.0)
        colour = mix(skyColor[1], skyColor[2], t - 1.0);
    else
        colour = mix(skyColor[2], skyColor[3], t - 2.0);
    vec2 ceiling = d.xz / (abs(d.y) + 0.25);
    float fade = smoothstep(0.0, 0.2, d.y);
    colour = cloudLayer(colour, texture2D(cloudsTexture1, ceiling * cloudScale[0] + cloudOffset[0]), cloudColor[0], fade);
    colour = cloudLayer(colour, texture2D(cloudsTexture2, ceiling * cloudScale[1] + cloudOffset[1]), cloudColor[1], fade);
    gl_FragColor = outputColour(colour, 1.0);
}
