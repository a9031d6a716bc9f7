// JPEG decoding through the texture loader against libjpeg-turbo, like with
// like, in two ways:
//
// In process (BM_JpegInProcess): the loader decoding JPEG bytes held in
// memory, against libjpeg-turbo's own decode of the same bytes in this same
// process, tjbench-style: the same output layout (RGBX), the same DCT and
// upsampling, one output buffer allocated once and reused. Counter
// ratio_in_process = loader time / libjpeg time.
//
// Whole process (BM_JpegWholeProcess): one run of our decode program
// (objectpath_texture_decode, beside this benchmark, which decodes the file
// through the loader) against one run of `djpeg -outfile /dev/null` on the
// same file: start-up, reading the file, decoding and exit on both sides.
// The runs alternate so that neither side profits from a warmer machine.
// Counter ratio_whole_process = our run time / djpeg run time.
//
// Arguments: the image side (square, photo-like content at quality 85), up
// to a camera-sized 4000. From 4 MiB of output on, the loader's helper
// faults in the pages ahead of the decoder (a second core), which djpeg,
// writing its rows out as it goes, never needs.
// Measure in a Release build.
#include "objectpath/textures/JPEGLoader.h"
#include "tests/objectpath/textures/TextureFixtures.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 8;
constexpr int kQuality = 85;

struct ImageSet {
    std::string folder;
    std::vector<std::string> paths;
    std::vector<std::string> bytes;

    ImageSet() = default;
    ImageSet(const ImageSet&) = delete;
    ImageSet& operator=(const ImageSet&) = delete;
    // The files are scratch: gone with the run.
    ~ImageSet()
    {
        for (const std::string& path : paths)
            ::unlink(path.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
};

// Photo-like content: smooth gradients with some texture.
texfix::Bytes photo(int side, int seed)
{
    texfix::Bytes rgb(std::size_t(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            unsigned char* p = rgb.data() + (std::size_t(y) * side + x) * 3;
            const double v = std::sin((x + seed * 37) * 0.01) * std::cos(y * 0.013) * 100;
            p[0] = static_cast<unsigned char>(128 + v + (x * y + seed) % 23);
            p[1] = static_cast<unsigned char>(128 - v / 2 + (x ^ y) % 17);
            p[2] = static_cast<unsigned char>((x + y + seed * 11) % 256);
        }
    return rgb;
}

const ImageSet& images(int side)
{
    static std::map<int, ImageSet> sets;
    ImageSet& set = sets[side];
    if (!set.paths.empty())
        return set;
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/quelora-texbench-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return set;
    set.folder = folder;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "/t" + std::to_string(side) + "-" + std::to_string(i) + ".jpg";
        texfix::writeJpeg(path, side, side, 3, photo(side, i), kQuality);
        const texfix::Bytes bytes = texfix::readBytes(path);
        set.paths.push_back(path);
        set.bytes.emplace_back(bytes.begin(), bytes.end());
    }
    return set;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- in process ---------------------------------------------------------------

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// libjpeg-turbo alone: the same output the loader asks for, into a buffer
// kept across calls.
bool libjpegDecode(const std::string& bytes, std::vector<unsigned char>& buffer)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFailed;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * 4;
    if (buffer.size() < stride * info.output_height)
        buffer.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[8];
        int count = 0;
        for (; count < 8 && info.output_scanline + count < info.output_height; ++count)
            rows[count] = buffer.data() + (info.output_scanline + count) * stride;
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

void BM_JpegInProcess(benchmark::State& state)
{
    const ImageSet& set = images(static_cast<int>(state.range(0)));
    if (set.bytes.size() != kFiles) {
        state.SkipWithError("could not write the JPEG files");
        return;
    }
    std::vector<unsigned char> buffer;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const std::string& bytes : set.bytes) {
            CJPEGLoader loader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "file://bench",
                               false);
            if (!loader.ok()) {
                state.SkipWithError("the loader failed");
                return;
            }
            benchmark::DoNotOptimize(loader.levels().front()->data.data());
        }
        const double seconds = secondsSince(start);
        start = Clock::now();
        for (const std::string& bytes : set.bytes)
            if (!libjpegDecode(bytes, buffer)) {
                state.SkipWithError("libjpeg failed");
                return;
            }
        benchmark::DoNotOptimize(buffer.data());
        theirs += secondsSince(start);
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    const double images = double(kFiles) * double(state.iterations());
    state.counters["loader_ms_per_image"] = 1000 * ours / images;
    state.counters["libjpeg_ms_per_image"] = 1000 * theirs / images;
    state.counters["ratio_in_process"] = ours / theirs;
}
BENCHMARK(BM_JpegInProcess)->Arg(512)->Arg(1536)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
// A camera-sized picture (16 megapixels): long enough a run for several rounds.
BENCHMARK(BM_JpegInProcess)->Arg(4000)->UseManualTime()->MinTime(10.0)->Unit(benchmark::kMillisecond);

// --- whole process ------------------------------------------------------------

// Runs argv to its end; false unless it exited with 0.
bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string decodeProgram()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "objectpath_texture_decode";
    std::string path(self, std::size_t(length));
    return path.substr(0, path.rfind('/') + 1) + "objectpath_texture_decode";
}

void BM_JpegWholeProcess(benchmark::State& state)
{
    const ImageSet& set = images(static_cast<int>(state.range(0)));
    if (set.paths.size() != kFiles) {
        state.SkipWithError("could not write the JPEG files");
        return;
    }
    const std::string program = decodeProgram();
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double seconds = 0;
        for (const std::string& path : set.paths) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool mine = (turn == 0) == oursFirst;
                const auto start = Clock::now();
                const bool ok = mine ? run({program, path}) : run({"djpeg", "-outfile", "/dev/null", path});
                const double took = secondsSince(start);
                if (!ok) {
                    state.SkipWithError(mine ? "the decode program failed" : "djpeg failed");
                    return;
                }
                (mine ? seconds : theirs) += took;
            }
            oursFirst = !oursFirst;
        }
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    const double runs = double(kFiles) * double(state.iterations());
    state.counters["ours_ms_per_process"] = 1000 * ours / runs;
    state.counters["djpeg_ms_per_process"] = 1000 * theirs / runs;
    state.counters["ratio_whole_process"] = ours / theirs;
}
BENCHMARK(BM_JpegWholeProcess)->Arg(512)->Arg(1536)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegWholeProcess)->Arg(4000)->UseManualTime()->MinTime(12.0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
