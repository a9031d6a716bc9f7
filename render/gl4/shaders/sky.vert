// The sky dome (radius 1 across, 0.5 up) around the camera, on the far
// plane: it never covers anything the world drew.
layout(location = 0) in vec4 position;

out vec3 direction;

void main()
{
    direction = vec3(position.x, position.y * 2.0, position.z);
    vec4 clip = projection * (modelViewMatrix * vec4(position.xyz, 1.0));
    gl_Position = clip.xyww;
}
