#!/usr/bin/env python3
"""Makes a diagnostic copy of a resource folder for the village views of
world_frame_bench (QUELORA_VILLAGE_VIEWS with QUELORA_VIEWS_STATS): its
OpenGL 4 lit programs count, in a storage buffer at binding 7, each frame's
most cluster-loop iterations of one fragment, all iterations, fragments
whose view depth is not a number, fragments that reached the clusters,
the largest cluster record read and cluster indices past the grid.

    make_loop_counter_shaders.py RESOURCES OUT [COMMON_GLSL]

copies RESOURCES (a folder holding shaders/gl4) to OUT; COMMON_GLSL, when
given, replaces shaders/gl4/common.glsl first (an older version, say).
Then run the benchmark with QUELORA_RESOURCES=OUT QUELORA_VIEWS_STATS=1.
"""
import shutil
import sys
from pathlib import Path


def insert(text, anchor, added, after=True):
    at = text.find(anchor)
    if at < 0:
        sys.exit(f"the shader no longer contains: {anchor!r}")
    at = at + len(anchor) if after else at
    return text[:at] + added + text[at:]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    source, out = Path(sys.argv[1]), Path(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(source, out)
    common_path = out / "shaders" / "gl4" / "common.glsl"
    if len(sys.argv) == 4:
        shutil.copyfile(sys.argv[3], common_path)
    s = common_path.read_text()
    s = ("#extension GL_ARB_shader_storage_buffer_object : require\n"
         "#extension GL_ARB_shading_language_420pack : require\n" + s)
    s = insert(s, "out vec4 outputColor;",
               "\nlayout(std430, binding = 7) buffer LoopStats { uint maxIterations; uint totalIterations;"
               " uint nanDepth; uint fragments; uint maxRecordCounts; uint pastGrid; };\n")
    s = insert(s, "    if (cluster < 0)\n        return;",
               "    atomicAdd(fragments, 1u);\n"
               "    if (isnan(viewPosition.z))\n        atomicAdd(nanDepth, 1u);\n"
               "    if (cluster >= 16384)\n        atomicAdd(pastGrid, 1u);\n", after=False)
    s = insert(s, "    uvec2 record = texelFetch(clusters, cluster).rg;",
               "\n    atomicMax(maxRecordCounts, record.g);\n    uint iterations = 0u;")
    s = insert(s, "        PointLight light = pointLights[", "        ++iterations;\n", after=False)
    s = insert(s, "        SpotLight light = spotLights[", "        ++iterations;\n", after=False)
    # The loops end the function: count once they are done.
    end = s.rfind("}", 0, s.index("Lighting worldLighting("))
    s = s[:end] + "    atomicMax(maxIterations, iterations);\n    atomicAdd(totalIterations, iterations);\n" + s[end:]
    common_path.write_text(s)


if __name__ == "__main__":
    main()
