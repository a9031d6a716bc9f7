// Writes the generated RWX benchmark corpus to a folder, one file per model
// (model-000.rwx, ...), so that other loaders can be timed on the very same
// texts as rwx_bench. Usage: rwx_corpus_write <folder> [count] [seed]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/engine/RwxCorpusGenerator.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <folder> [count] [seed]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : rwxbench::kCorpusModels;
    const auto seed = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : rwxbench::kCorpusSeed;
    if (count <= 0) {
        std::fprintf(stderr, "%s: the model count must be positive\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], folder.c_str(), error.message().c_str());
        return 1;
    }
    const std::vector<std::string> models = rwxbench::generateCorpus(count, seed);
    for (std::size_t i = 0; i < models.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "model-%03zu.rwx", i);
        std::ofstream out(folder / name, std::ios::binary);
        out.write(models[i].data(), static_cast<std::streamsize>(models[i].size()));
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
