// The loop cache of the decoding streams: what it keeps of a first pass and
// how it serves it.
#include "audio/LoopCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using zkaudio::IStreamSource;
using zkaudio::LoopCache;

constexpr IStreamSource::Info kMono16{zkaudio::Mono16, 22050};
constexpr IStreamSource::Info kStereo16{zkaudio::Stereo16, 22050};

std::vector<char> ramp(std::size_t bytes)
{
    std::vector<char> out(bytes);
    std::iota(out.begin(), out.end(), '\0');
    return out;
}

void record(LoopCache& cache, const std::vector<char>& bytes, const IStreamSource::Info& info)
{
    cache.record(bytes.data(), static_cast<long>(bytes.size()), info);
}

// Serves one request; the buffer is exactly as large as asked.
std::vector<char> serve(LoopCache& cache, long size)
{
    std::vector<char> buffer(static_cast<std::size_t>(std::max(size, 0L)));
    IStreamSource::Info info{zkaudio::Mono8, 0};
    buffer.resize(static_cast<std::size_t>(cache.serve(buffer.data(), size, &info)));
    return buffer;
}

TEST(LoopCache, KeepsOnlyAWholeFirstPassInOneFormat)
{
    const std::vector<char> pass = ramp(10);
    struct Case {
        const char* name;
        std::function<void(LoopCache&)> steps;
        bool ready;
    };
    const Case cases[] = {
        {"one format",
         [&](LoopCache& c) {
             record(c, pass, kMono16);
             record(c, pass, kMono16);
             c.passEnded();
         },
         true},
        {"format changes",
         [&](LoopCache& c) {
             record(c, pass, kMono16);
             record(c, pass, kStereo16);
             c.passEnded();
         },
         false},
        {"rate changes",
         [&](LoopCache& c) {
             record(c, pass, kMono16);
             record(c, pass, {zkaudio::Mono16, 44100});
             c.passEnded();
         },
         false},
        {"longer than kept",
         [&](LoopCache& c) {
             record(c, ramp(LoopCache::kMaxBytes + 2), kMono16);
             c.passEnded();
         },
         false},
        {"empty pass", [&](LoopCache& c) { c.passEnded(); }, false},
        {"pass not ended", [&](LoopCache& c) { record(c, pass, kMono16); }, false},
        // A second end (a caller that loops again) must neither drop the
        // kept pass nor leave the cache claiming to serve nothing.
        {"ended twice",
         [&](LoopCache& c) {
             record(c, pass, kMono16);
             c.passEnded();
             c.passEnded();
         },
         true},
        {"recorded after the end",
         [&](LoopCache& c) {
             record(c, pass, kMono16);
             c.passEnded();
             record(c, pass, kStereo16);
             c.passEnded();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopCache cache;
        c.steps(cache);
        EXPECT_EQ(cache.ready(), c.ready);
        // Ready or not, a request returns at once: whole frames when ready.
        EXPECT_EQ(serve(cache, 7).size(), c.ready ? 6u : 0u);
    }
}

TEST(LoopCache, ServesWholeFramesWrappingAtTheEnd)
{
    LoopCache cache;
    record(cache, ramp(6), kStereo16); // one and a half frames, as a damaged file may give
    cache.passEnded();
    ASSERT_TRUE(cache.ready());
    EXPECT_EQ(serve(cache, 9), (std::vector<char>{0, 1, 2, 3, 4, 5, 0, 1}));
    EXPECT_EQ(serve(cache, 4), (std::vector<char>{2, 3, 4, 5}));
    EXPECT_TRUE(serve(cache, 3).empty());
    EXPECT_TRUE(serve(cache, 0).empty());
    EXPECT_TRUE(serve(cache, -4).empty());
}

} // namespace
