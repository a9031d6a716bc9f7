// objectpath_texture_decode FILE...: decodes each file through the texture
// loader, as a loader thread does, and keeps nothing. The whole-process
// counterpart of `djpeg -outfile /dev/null FILE` in the texture benchmark.
// Exit status 0 when every file decoded, 1 otherwise.
#include "objectpath/textures/JPEGLoader.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const CJPEGLoader loader(argv[i], false);
        if (!loader.ok())
            ++failed;
    }
    return failed ? 1 : 0;
}
