// Extracting one 20 MB deflated zip entry through the archive reader,
// against `unzip -p` on the same file in the same run. Prints the ratio of
// the medians at the end.
#include "foundation/ArchiveReader.h"

#include <benchmark/benchmark.h>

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
                std::snprintf(line, sizeof line, "vertex %.4f %.4f %.4f uv %.3f %.3f\n", (next() % 20000) / 1000.0 - 10,
                              (next() % 20000) / 1000.0 - 10, (next() % 20000) / 1000.0 - 10, (next() % 1000) / 1000.0,
                              (next() % 1000) / 1000.0);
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

void extractWithReader(benchmark::State& state, bool intoString)
{
    const std::string& path = fixture().zipPath();
    for (auto _ : state) {
        zk::engine::ArchiveReader reader;
        if (!reader.open(path)) {
            state.SkipWithError("open failed");
            return;
        }
        bool ok = false;
        if (intoString) {
            std::ostringstream out;
            ok = reader.fileToStream(kEntryName, &out, "");
            benchmark::DoNotOptimize(out.tellp());
        } else {
            DiscardBuffer discard;
            std::ostream out(&discard);
            ok = reader.fileToStream(kEntryName, &out, "");
        }
        if (!ok) {
            state.SkipWithError("extraction failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntrySize));
}

void BM_ArchiveReaderToStringStream(benchmark::State& state)
{
    extractWithReader(state, true);
}

void BM_ArchiveReaderToDiscard(benchmark::State& state)
{
    extractWithReader(state, false);
}

// `unzip -p file entry > /dev/null`, started without a shell.
void BM_UnzipPipe(benchmark::State& state)
{
    const std::string& path = fixture().zipPath();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv = {const_cast<char*>("unzip"), const_cast<char*>("-p"),
                                   const_cast<char*>(path.c_str()), const_cast<char*>(kEntryName), nullptr};
        pid_t pid = 0;
        const int err = posix_spawnp(&pid, "unzip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (err != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("unzip -p failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntrySize));
}

BENCHMARK(BM_ArchiveReaderToStringStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveReaderToDiscard)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnzipPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Keeps the medians to print the ratios after the run.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    fixture();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto unzip = reporter.medians.find("BM_UnzipPipe");
    if (unzip != reporter.medians.end() && unzip->second > 0.0) {
        for (const char* name : {"BM_ArchiveReaderToStringStream", "BM_ArchiveReaderToDiscard"}) {
            const auto it = reporter.medians.find(name);
            if (it != reporter.medians.end())
                std::printf("ratio %s / unzip -p (medians): %.3f\n", name, it->second / unzip->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
