// Extracting one 20 MB deflated zip entry, compared like with like in two
// ways, each named in the benchmark's name:
//
//  InProcess_Zip_...     inside this process, without start-up: the archive
//                        reader against minizip alone, both into a sink.
//  WholeProcess_Zip_...  whole processes started the same way, each writing
//                        the entry to standard output (/dev/null):
//                        quelora_unzip_p against unzip -p.
//
// Prints the ratio of the median wall times of each pair at the end, ours /
// theirs: below 1 ours is faster.
#include "bench/support/MedianReporter.h"
#include "foundation/ArchiveReader.h"

#include <benchmark/benchmark.h>
#include <minizip/unzip.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kEntrySize = 20u * 1024 * 1024;
constexpr int kRepetitions = 9;
constexpr int kCopyBlock = 8192;
const char* const kEntryName = "model.rwx";

// A scratch folder with one zip holding a model-like text entry.
class Fixture {
public:
    Fixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "fdata-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir_ = pattern;
        writeContent(dir_ + "/" + kEntryName);
        const std::string command = "cd '" + dir_ + "' && zip -q -X entry.zip " + kEntryName;
        if (std::system(command.c_str()) != 0) {
            std::cerr << "zip failed\n";
            std::exit(1);
        }
        std::filesystem::remove(dir_ + "/" + kEntryName);
        zipPath_ = dir_ + "/entry.zip";
        std::printf("fixture: %zu bytes deflated to %ju bytes\n", kEntrySize,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(zipPath_)));
    }
    ~Fixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& zipPath() const { return zipPath_; }

private:
    // Vertex and face lines with varying numbers, like real model text.
    static void writeContent(const std::string& path)
    {
        std::string text;
        text.reserve(kEntrySize + 128);
        std::uint32_t state = 2024;
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        char line[128];
        int vertex = 0;
        while (text.size() < kEntrySize) {
            if (vertex % 4 == 3) {
                std::snprintf(line, sizeof line, "quad %d %d %d %d\n", vertex - 3, vertex - 2, vertex - 1, vertex);
            } else {
                // Drawn one statement each: arguments of one call may be
                // evaluated in any order, and every compiler must write the
                // same file.
                const double x = (next() % 20000) / 1000.0 - 10;
                const double y = (next() % 20000) / 1000.0 - 10;
                const double z = (next() % 20000) / 1000.0 - 10;
                const double u = (next() % 1000) / 1000.0;
                const double v = (next() % 1000) / 1000.0;
                std::snprintf(line, sizeof line, "vertex %.4f %.4f %.4f uv %.3f %.3f\n", x, y, z, u, v);
            }
            text += line;
            ++vertex;
        }
        text.resize(kEntrySize);
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    std::string dir_;
    std::string zipPath_;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// ---- in this process ----

void BM_InProcess_Zip_quelora_ArchiveReader(benchmark::State& state)
{
    const std::string& path = fixture().zipPath();
    for (auto _ : state) {
        zk::engine::ArchiveReader reader;
        DiscardBuffer discard;
        std::ostream out(&discard);
        if (!reader.open(path) || !reader.fileToStream(kEntryName, &out, "")) {
            state.SkipWithError("extraction failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntrySize));
}

// The same entry through minizip alone, the library under the reader.
void BM_InProcess_Zip_minizip(benchmark::State& state)
{
    const std::string& path = fixture().zipPath();
    std::vector<char> buffer(kCopyBlock);
    for (auto _ : state) {
        unzFile zip = unzOpen64(path.c_str());
        bool ok = zip != nullptr && unzLocateFile(zip, kEntryName, 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK;
        std::uint64_t total = 0;
        for (int n; ok && (n = unzReadCurrentFile(zip, buffer.data(), kCopyBlock)) != 0;) {
            ok = n > 0;
            total += static_cast<std::uint64_t>(n > 0 ? n : 0);
        }
        ok = ok && unzCloseCurrentFile(zip) == UNZ_OK && total == kEntrySize;
        if (zip)
            unzClose(zip);
        if (!ok) {
            state.SkipWithError("minizip extraction failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntrySize));
}

// ---- whole processes, output to /dev/null, started without a shell ----

bool runToDevNull(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return err == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void runWholeProcess(benchmark::State& state, const std::string& program)
{
    const std::string& path = fixture().zipPath();
    for (auto _ : state) {
        if (!runToDevNull({program, "-p", path, kEntryName})) {
            state.SkipWithError("the extracting process failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntrySize));
}

void BM_WholeProcess_Zip_quelora_unzip_p(benchmark::State& state)
{
    runWholeProcess(state, QUELORA_UNZIP_P);
}

void BM_WholeProcess_Zip_unzip_p(benchmark::State& state)
{
    runWholeProcess(state, "unzip");
}

// Wall time (the tool's work happens in a child process), repeated for medians.
#define ARCHIVE_BENCHMARK(name)                                                                                        \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true)

ARCHIVE_BENCHMARK(BM_InProcess_Zip_quelora_ArchiveReader);
ARCHIVE_BENCHMARK(BM_InProcess_Zip_minizip);
ARCHIVE_BENCHMARK(BM_WholeProcess_Zip_quelora_unzip_p);
ARCHIVE_BENCHMARK(BM_WholeProcess_Zip_unzip_p);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    fixture();
    zkbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios of median wall times, ours / theirs (below 1: ours is faster):\n");
    auto ratio = [&](const char* kind, const char* ours, const char* theirs) {
        const auto a = reporter.medians.find(ours);
        const auto b = reporter.medians.find(theirs);
        if (a != reporter.medians.end() && b != reporter.medians.end() && b->second > 0.0)
            std::printf("  %-13s %s / %s = %.3f\n", kind, ours, theirs, a->second / b->second);
    };
    ratio("in process", "BM_InProcess_Zip_quelora_ArchiveReader", "BM_InProcess_Zip_minizip");
    ratio("whole process", "BM_WholeProcess_Zip_quelora_unzip_p", "BM_WholeProcess_Zip_unzip_p");
    benchmark::Shutdown();
    return 0;
}
