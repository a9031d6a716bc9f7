// Decoding speed of the program's sound readers (WavLoader and the Ogg
// Vorbis, Opus and MP3 streams) against the Debian tools, compared like with
// like in two ways, each named in the benchmark's name:
//
//  InProcess/<format>/...     both sides decode the same files inside this
//                             process, without any start-up: our reader
//                             against the bare loop of the library the tool
//                             is built on (libvorbisfile ov_read for oggdec,
//                             libopusfile op_read for opusdec, libmpg123
//                             mpg123_read for mpg123; for WAV, which needs no
//                             decoding, reading the file's bytes whole).
//  WholeProcess/<format>/...  both sides are whole processes, started the
//                             same way and writing the same 16-bit WAV file:
//                             quelora_decode_to_wav against sox, oggdec,
//                             opusdec --rate 48000 (our Opus stream gives 48
//                             kHz) and mpg123 -w.
//
// At the end it prints, per format and way, the ratio of the median wall
// times, ours / theirs: below 1 ours is faster.
//
// The files (10 s each: mono 44.1 kHz and stereo 48 kHz music-like signals)
// are made at start with sox, oggenc, opusenc and lame in a memory-backed
// temporary folder.
#include "audio/FileStreams.h"
#include "audio/WavLoader.h"
#include "bench/support/MedianReporter.h"
#include "tests/audio/RunTool.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using audiotest::runTool;

constexpr long kReadSize = 38400; // what a streaming emitter asks for
constexpr int kRepetitions = 7;
constexpr int kLittleEndian = 0;
constexpr int kWordBytes = 2;
constexpr int kSigned = 1;

struct Format {
    const char* name;    // as in the benchmark names
    const char* ending;  // of the files
    const char* library; // the in-process baseline
    const char* tool;    // the whole-process baseline
};

const Format kWav{"WAV", "wav", "file_read", "sox"};
const Format kVorbis{"Vorbis", "ogg", "libvorbisfile", "oggdec"};
const Format kOpus{"Opus", "opus", "libopusfile", "opusdec"};
const Format kMp3{"MP3", "mp3", "libmpg123", "mpg123"};
const Format* const kFormats[] = {&kWav, &kVorbis, &kOpus, &kMp3};

std::filesystem::path workDir;
std::map<std::string, std::vector<std::string>> filesByEnding;

bool makeFiles()
{
    // Memory-backed when there is one, so that the WAV output does not wait on a disk.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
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
        const std::string stem = (workDir / s.name).string();
        const std::string wav = stem + ".wav";
        // A chord with a sweep and some noise: closer to real sounds than a sine.
        if (!runTool({"sox", "-n", "-r", s.rate, "-c", s.channels, "-b", "16", wav, "synth", "10", "sine", "220-880",
                      "sine", "330", "pinknoise", "vol", "0.3"}) ||
            !runTool({"oggenc", "-Q", "-o", stem + ".ogg", wav}) ||
            !runTool({"opusenc", "--quiet", wav, stem + ".opus"}) || !runTool({"lame", "--quiet", wav, stem + ".mp3"}))
            return false;
        for (const Format* format : kFormats)
            filesByEnding[format->ending].push_back(stem + "." + format->ending);
    }
    return true;
}

// ---- in this process ----

template <typename Stream>
long decodeWithStream(const std::string& path)
{
    std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> stream(new Stream(path.c_str(), false));
    std::vector<char> buffer(kReadSize);
    zkaudio::IStreamSource::Info info{};
    long total = 0;
    for (long n; (n = stream->read(buffer.data(), kReadSize, &info)) > 0;)
        total += n;
    return total;
}

long decodeWithWavLoader(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    zkaudio::WavLoader loader;
    return loader.read(in) ? static_cast<long>(loader.data().size()) : -1;
}

// The least any WAV reader must do: the whole file into memory in one read.
long readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return -1;
    return static_cast<long>(bytes.size());
}

long decodeWithLibvorbisfile(const std::string& path)
{
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0)
        return -1;
    std::vector<char> buffer(kReadSize);
    long total = 0;
    int section = 0;
    for (long n; (n = ov_read(&file, buffer.data(), kReadSize, kLittleEndian, kWordBytes, kSigned, &section)) > 0;)
        total += n;
    ov_clear(&file);
    return total;
}

long decodeWithLibopusfile(const std::string& path)
{
    OggOpusFile* file = op_open_file(path.c_str(), nullptr);
    if (!file)
        return -1;
    std::vector<opus_int16> samples(kReadSize / 2);
    long total = 0;
    for (int n; (n = op_read(file, samples.data(), static_cast<int>(samples.size()), nullptr)) > 0;)
        total += static_cast<long>(n) * op_channel_count(file, -1) * 2;
    op_free(file);
    return total;
}

long decodeWithLibmpg123(const std::string& path)
{
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle || mpg123_open(handle, path.c_str()) != MPG123_OK) {
        mpg123_delete(handle);
        return -1;
    }
    std::vector<unsigned char> buffer(kReadSize);
    long total = 0;
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
        total += static_cast<long>(done);
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    return total;
}

void runInProcess(benchmark::State& state, const Format& format, long (*decode)(const std::string&))
{
    long bytes = 0;
    for (auto _ : state) {
        for (const std::string& file : filesByEnding[format.ending]) {
            const long n = decode(file);
            if (n <= 0) {
                state.SkipWithError("decoding failed");
                return;
            }
            bytes += n;
        }
    }
    state.SetBytesProcessed(bytes);
}

// ---- whole processes ----

// The command that writes the file's PCM into out as a 16-bit WAV file.
std::vector<std::string> toolCommand(const Format& format, const std::string& in, const std::string& out)
{
    const std::string tool = format.tool;
    if (tool == kWav.tool)
        return {"sox", in, "-b", "16", out};
    if (tool == kVorbis.tool)
        return {"oggdec", "-Q", "-o", out, in};
    if (tool == kOpus.tool)
        return {"opusdec", "--quiet", "--rate", "48000", in, out};
    return {"mpg123", "-q", "-w", out, in};
}

std::vector<std::string> ourCommand(const Format&, const std::string& in, const std::string& out)
{
    return {QUELORA_DECODE_TO_WAV, in, out};
}

void runWholeProcess(benchmark::State& state, const Format& format,
                     std::vector<std::string> (*command)(const Format&, const std::string&, const std::string&))
{
    const std::string out = (workDir / "out.wav").string();
    for (auto _ : state) {
        for (const std::string& file : filesByEnding[format.ending]) {
            if (!runTool(command(format, file, out))) {
                state.SkipWithError("the decoding process failed");
                return;
            }
        }
    }
}

// Wall time (the tools' work happens in child processes), repeated for medians.
void configure(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

void registerBenchmarks()
{
    struct InProcess {
        const Format* format;
        long (*ours)(const std::string&);
        long (*theirs)(const std::string&);
    };
    const InProcess inProcess[] = {
        {&kWav, decodeWithWavLoader, readFileBytes},
        {&kVorbis, decodeWithStream<zkaudio::VorbisFileStream>, decodeWithLibvorbisfile},
        {&kOpus, decodeWithStream<zkaudio::OpusFileStream>, decodeWithLibopusfile},
        {&kMp3, decodeWithStream<zkaudio::MpgFileStream>, decodeWithLibmpg123},
    };
    for (const InProcess& p : inProcess) {
        const std::string prefix = std::string("InProcess/") + p.format->name + "/";
        configure(benchmark::RegisterBenchmark((prefix + "quelora").c_str(), runInProcess, *p.format, p.ours));
        configure(
            benchmark::RegisterBenchmark((prefix + p.format->library).c_str(), runInProcess, *p.format, p.theirs));
    }
    for (const Format* format : kFormats) {
        const std::string prefix = std::string("WholeProcess/") + format->name + "/";
        configure(benchmark::RegisterBenchmark((prefix + "quelora_decode_to_wav").c_str(), runWholeProcess, *format,
                                               ourCommand));
        configure(benchmark::RegisterBenchmark((prefix + format->tool).c_str(), runWholeProcess, *format, toolCommand));
    }
}

// Keeps the median wall time of each benchmark for the ratios.

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    mpg123_init();
    if (!makeFiles()) {
        std::fprintf(stderr, "could not make the test files (sox, oggenc, opusenc, lame)\n");
        return 1;
    }
    registerBenchmarks();
    zkbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios of median wall times, ours / theirs (below 1: ours is faster):\n");
    auto ratio = [&](const std::string& kind, const Format& format, const std::string& ours,
                     const std::string& theirs) {
        const std::string prefix = kind + "/" + format.name + "/";
        const auto a = reporter.medians.find(prefix + ours);
        const auto b = reporter.medians.find(prefix + theirs);
        if (a != reporter.medians.end() && b != reporter.medians.end() && b->second > 0)
            std::printf("  %-7s %-13s %-22s / %-14s = %.3f\n", format.name, kind.c_str(), ours.c_str(), theirs.c_str(),
                        a->second / b->second);
    };
    for (const Format* format : kFormats) {
        ratio("InProcess", *format, "quelora", format->library);
        ratio("WholeProcess", *format, "quelora_decode_to_wav", format->tool);
    }
    std::filesystem::remove_all(workDir);
    benchmark::Shutdown();
    return 0;
}
