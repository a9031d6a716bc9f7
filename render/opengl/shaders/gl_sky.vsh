// The sky dome (radius 1 across, 0.5 up) around the camera, on the far
// plane: it never covers anything the world drew, and a near plane beyond
// the dome does not clip it.
varying vec3 v_direction;

void main()
{
    v_direction = vec3(gl_Vertex.x, gl_Vertex.y * 2.0, gl_Vertex.z);
    vec4 clip = gl_ProjectionMatrix * (gl_ModelViewMatrix * vec4(gl_Vertex.xyz, 1.0));
    gl_Position = clip.xyww;
}
