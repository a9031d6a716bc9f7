// Fragment shaders only: whether a fragment is written at all.

// True in the pipelines of blended draws and of masked opaque ones
// (Pipelines.cpp): they drop a fragment whose alpha is 0, as the
// fixed-function renderers' alpha test does. Such a fragment would still
// write depth, and hide whatever the scene draws behind it later (through
// the gaps of a masked fence). Other opaque pipelines keep no discard, and
// with it their early depth tests.
layout(constant_id = 0) const bool DISCARD_TRANSPARENT = false;

// The colour a fragment writes, unless it is dropped.
vec4 keptColour(vec4 colour)
{
    if (DISCARD_TRANSPARENT && !(colour.a > 0.0))
        discard;
    return colour;
}
