// quelora_unzip_p -p ARCHIVE ENTRY: writes one entry of a zip archive to
// standard output through the program's archive reader, as `unzip -p` does.
// The archive benchmark runs it as a whole process against unzip -p, so that
// both sides pay start-up and write the same bytes.
#include "foundation/ArchiveReader.h"

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    // The same command line as unzip's, so that both run alike.
    if (argc != 4 || std::strcmp(argv[1], "-p") != 0) {
        std::fprintf(stderr, "usage: %s -p ARCHIVE ENTRY\n", argv[0]);
        return 2;
    }
    std::ios::sync_with_stdio(false);
    zk::engine::ArchiveReader reader;
    if (!reader.open(argv[2]) || !reader.fileToStream(argv[3], &std::cout, "")) {
        std::fprintf(stderr, "cannot extract %s from %s\n", argv[3], argv[2]);
        return 1;
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
