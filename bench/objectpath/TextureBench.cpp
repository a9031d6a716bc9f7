// Decoding JPEG textures through the texture loader, against libjpeg-turbo's
// own djpeg on the same files in the same run (one process per file, as
// the loader takes one file per call).
#include "objectpath/textures/JPEGLoader.h"
#include "tests/objectpath/textures/TextureFixtures.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 12;
constexpr int kSide = 1536;
// What jpeg_set_defaults picks when no quality is set.
constexpr int kLibjpegDefaultQuality = 75;

// Photo-like content: smooth gradients with some texture, quality 85.
void writeJpeg(const std::string& path, int seed)
{
    texfix::Bytes rgb(std::size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            unsigned char* p = rgb.data() + (std::size_t(y) * kSide + x) * 3;
            const double v = std::sin((x + seed * 37) * 0.01) * std::cos(y * 0.013) * 100;
            p[0] = static_cast<unsigned char>(128 + v + (x * y + seed) % 23);
            p[1] = static_cast<unsigned char>(128 - v / 2 + (x ^ y) % 17);
            p[2] = static_cast<unsigned char>((x + y + seed * 11) % 256);
        }
    texfix::writeJpeg(path, kSide, kSide, 3, rgb, 85);
}

// A 1 x 1 JPEG: djpeg's start-up and exit without decoding work.
const std::string& tinyFile()
{
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/quelora-texbench-tiny-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return std::string();
        ::close(fd);
        texfix::writeJpeg(name, 1, 1, 3, {1, 2, 3}, kLibjpegDefaultQuality);
        return name;
    }();
    return path;
}

const std::vector<std::string>& files()
{
    static const std::vector<std::string> list = [] {
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base && *base ? base : "/tmp") + "/quelora-texbench-XXXXXX";
        std::vector<std::string> out;
        if (!::mkdtemp(folder.data()))
            return out;
        for (int i = 0; i < kFiles; ++i) {
            out.push_back(folder + "/t" + std::to_string(i) + ".jpg");
            writeJpeg(out.back(), i);
        }
        return out;
    }();
    return list;
}

// djpeg with the same DCT as the loader, output discarded; false on failure.
bool runDjpeg(const std::string& path)
{
    const char* argv[] = {"djpeg", "-dct", "int", "-outfile", "/dev/null", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_JpegLoaderVersusDjpeg(benchmark::State& state)
{
    if (files().size() != kFiles) {
        state.SkipWithError("could not write the JPEG files");
        return;
    }
    double ours = 0, theirs = 0, startup = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const std::string& path : files()) {
            CJPEGLoader loader(path, false);
            if (!loader.ok()) {
                state.SkipWithError("the loader failed");
                return;
            }
            benchmark::DoNotOptimize(loader.levels().front()->data.data());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (const std::string& path : files())
            if (!runDjpeg(path)) {
                state.SkipWithError("djpeg failed");
                return;
            }
        theirs += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < kFiles; ++i)
            runDjpeg(tinyFile());
        startup += std::chrono::duration<double>(Clock::now() - start).count();
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["loader_ms_per_file"] = 1000 * ours / (kFiles * state.iterations());
    state.counters["djpeg_ms_per_file"] = 1000 * theirs / (kFiles * state.iterations());
    state.counters["djpeg_startup_ms"] = 1000 * startup / (kFiles * state.iterations());
    // Raw: against whole djpeg runs. Decode: djpeg's start-up (a 1 x 1
    // file, same run) taken off, so only its decoding work is compared.
    state.counters["time_ratio_vs_djpeg"] = ours / theirs;
    state.counters["time_ratio_vs_djpeg_decode"] = ours / std::max(1e-9, theirs - startup);
}
BENCHMARK(BM_JpegLoaderVersusDjpeg)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
