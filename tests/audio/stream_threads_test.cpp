// Streams are made on the object path's loader threads: several threads
// opening and decoding at once (the MP3 library is initialised once).
#include "audio/FileStreams.h"

#include "tests/audio/AudioTestSupport.h"

#include <atomic>
#include <thread>

using namespace audiotest;

namespace {

TEST(StreamThreads, OpenAndDecodeOnSeveralThreads)
{
    const std::filesystem::path dir = makeTempDir("stream-threads");
    const std::filesystem::path wav = dir / "tone.wav";
    // 4410 frames at 22050 Hz make 0.2 s of sound. The three encoded files are made from it before
    // a thread starts, so the threads only read them.
    writeFile(wav, pcmWav(1, 22050, 16, sine16(4410, 1, 22050, 440)));
    const std::string mp3 = (dir / "tone.mp3").string();
    const std::string ogg = (dir / "tone.ogg").string();
    const std::string opus = (dir / "tone.opus").string();
    ASSERT_TRUE(runTool({"lame", "--quiet", wav.string(), mp3}));
    ASSERT_TRUE(runTool({"oggenc", "-Q", "-o", ogg, wav.string()}));
    ASSERT_TRUE(runTool({"opusenc", "--quiet", wav.string(), opus}));

    std::atomic<int> decoded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> stream;
                // Threads 0 and 3 both begin with MP3 while 1 and 2 begin with Ogg and Opus, so
                // two threads may meet in the MP3 library's first use. Over three rounds each
                // thread opens each format once.
                switch ((t + round) % 3) {
                case 0:
                    stream.reset(new zkaudio::MpgFileStream(mp3.c_str(), false));
                    break;
                case 1:
                    stream.reset(new zkaudio::VorbisFileStream(ogg.c_str(), false));
                    break;
                default:
                    stream.reset(new zkaudio::OpusFileStream(opus.c_str(), false));
                    break;
                }
                zkaudio::IStreamSource::Info info{};
                std::vector<char> buffer(8192);
                long total = 0;
                // The limit ends the loop even if a stream never reports its end; a result of 0 or
                // less stops it earlier.
                for (int i = 0; i < 1000; ++i) {
                    const long n = stream->read(buffer.data(), static_cast<long>(buffer.size()), &info);
                    if (n <= 0)
                        break;
                    total += n;
                }
                if (total > 0)
                    ++decoded;
            }
        });
    }
    // The threads use this function's locals by reference, so they must be joined before it
    // returns and before the count is read. 4 threads * 3 rounds give 12.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(decoded.load(), 12);
}

} // namespace
