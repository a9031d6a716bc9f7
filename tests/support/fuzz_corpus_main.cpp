// Runs a fuzz target's entry point over every file of its seed corpus, so
// that the corpus works as a regression test in builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int runFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the file's size, so that ASan sees reads past the end.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.is_regular_file())
                    files += runFile(entry.path());
            }
        } else if (std::filesystem::is_regular_file(root)) {
            files += runFile(root);
        } else {
            std::fprintf(stderr, "corpus not found: %s\n", argv[i]);
            return 1;
        }
    }
    // An empty input must be harmless too.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("ran %d corpus files\n", files);
    return files > 0 ? 0 : 1;
}
