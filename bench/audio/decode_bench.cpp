// Decoding Ogg Vorbis and MP3 files through the sound sources, against the
// Debian command-line decoders (oggdec, mpg123) writing the same files to
// WAV in the same run. Prints the ratio of each pair at the end.
//
// The files (10 s each: mono 44.1 kHz and stereo 48 kHz music-like signals)
// are made at start with sox, oggenc and lame in a temporary folder.
#include "audio/FileStreams.h"
#include "tests/audio/RunTool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using audiotest::runTool;

constexpr long kReadSize = 38400;  // what a streaming emitter asks for

std::filesystem::path workDir;
std::vector<std::string> oggFiles;
std::vector<std::string> mp3Files;

bool makeFiles()
{
    // Memory-backed when there is one, so the tools' WAV output does not wait on a disk.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quelora-audio-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return false;
    workDir = pattern;
    struct Source {
        const char* name;
        const char* rate;
        const char* channels;
    };
    for (const Source& s : {Source{"mono44", "44100", "1"}, Source{"stereo48", "48000", "2"}}) {
        const std::string wav = (workDir / (std::string(s.name) + ".wav")).string();
        // A chord with a sweep and some noise: closer to real sounds than a sine.
        if (!runTool({"sox", "-n", "-r", s.rate, "-c", s.channels, "-b", "16", wav, "synth", "10", "sine", "220-880",
                  "sine", "330", "pinknoise", "vol", "0.3"}))
            return false;
        const std::string ogg = (workDir / (std::string(s.name) + ".ogg")).string();
        const std::string mp3 = (workDir / (std::string(s.name) + ".mp3")).string();
        if (!runTool({"oggenc", "-Q", "-o", ogg, wav}) || !runTool({"lame", "--quiet", wav, mp3}))
            return false;
        oggFiles.push_back(ogg);
        mp3Files.push_back(mp3);
    }
    return true;
}

template <typename Stream>
long decodeThroughSource(const std::string& path)
{
    std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> stream(new Stream(path.c_str(), false));
    std::vector<char> buffer(kReadSize);
    zkaudio::IStreamSource::Info info{};
    long total = 0;
    for (;;) {
        const long n = stream->read(buffer.data(), kReadSize, &info);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

void BM_VorbisFileStream(benchmark::State& state)
{
    long bytes = 0;
    for (auto _ : state) {
        for (const std::string& file : oggFiles)
            bytes += decodeThroughSource<zkaudio::VorbisFileStream>(file);
    }
    state.SetBytesProcessed(bytes);
}

void BM_Oggdec(benchmark::State& state)
{
    const std::string out = (workDir / "oggdec-out.wav").string();
    for (auto _ : state) {
        for (const std::string& file : oggFiles) {
            if (!runTool({"oggdec", "-Q", "-o", out, file}))
                state.SkipWithError("oggdec failed");
        }
    }
}

void BM_MpgFileStream(benchmark::State& state)
{
    long bytes = 0;
    for (auto _ : state) {
        for (const std::string& file : mp3Files)
            bytes += decodeThroughSource<zkaudio::MpgFileStream>(file);
    }
    state.SetBytesProcessed(bytes);
}

void BM_Mpg123(benchmark::State& state)
{
    const std::string out = (workDir / "mpg123-out.wav").string();
    for (auto _ : state) {
        for (const std::string& file : mp3Files) {
            if (!runTool({"mpg123", "-q", "-w", out, file}))
                state.SkipWithError("mpg123 failed");
        }
    }
}

// Wall time: the tools' work happens in child processes.
BENCHMARK(BM_VorbisFileStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Oggdec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MpgFileStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!makeFiles()) {
        std::fprintf(stderr, "could not make the test files (sox, oggenc, lame)\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* tool) {
        if (reporter.seconds.count(ours) && reporter.seconds.count(tool) && reporter.seconds[tool] > 0)
            std::printf("%s / %s = %.3f\n", ours, tool, reporter.seconds[ours] / reporter.seconds[tool]);
    };
    ratio("BM_VorbisFileStream", "BM_Oggdec");
    ratio("BM_MpgFileStream", "BM_Mpg123");
    std::filesystem::remove_all(workDir);
    benchmark::Shutdown();
    return 0;
}
