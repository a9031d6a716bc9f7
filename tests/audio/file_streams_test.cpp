// The Ogg Vorbis, Opus and MP3 streams over real files made at test time
// with the Debian encoders (sox, oggenc, opusenc, lame).
#include "audio/FileStreams.h"

#include "tests/audio/AudioTestSupport.h"

#include <functional>
#include <memory>

using namespace audiotest;
using zkaudio::AudioFormat;
using zkaudio::IStreamSource;

namespace {

using StreamPtr = std::unique_ptr<IStreamSource, zkaudio::Deleter>;
using StreamMaker = std::function<IStreamSource*(const char*, bool)>;

constexpr long kReadSize = 38400;
// Bound every decoding loop: no fixture decodes to more than this.
constexpr long kMaxDecodedBytes = 16L << 20;

const StreamMaker kVorbis = [](const char* p, bool loop) { return new zkaudio::VorbisFileStream(p, loop); };
const StreamMaker kOpus = [](const char* p, bool loop) { return new zkaudio::OpusFileStream(p, loop); };
const StreamMaker kMpg = [](const char* p, bool loop) { return new zkaudio::MpgFileStream(p, loop); };

struct Fixture {
    const char* name;
    // How the source WAV is made: by the test (channels, rate) or by sox.
    bool bySox;
    int channels;
    int sourceRate;
    double seconds;
    const char* encoder; // "oggenc", "opusenc", "lame"
    StreamMaker open;
    AudioFormat format;
    uint32_t rate;
};

const Fixture kFixtures[] = {
    {"ogg mono 44100", false, 1, 44100, 1.0, "oggenc", kVorbis, zkaudio::Mono16, 44100},
    {"ogg stereo 48000 (sox)", true, 2, 48000, 0.7, "oggenc", kVorbis, zkaudio::Stereo16, 48000},
    {"opus mono from 44100", false, 1, 44100, 1.0, "opusenc", kOpus, zkaudio::Mono16, 48000},
    {"opus stereo 48000", false, 2, 48000, 1.0, "opusenc", kOpus, zkaudio::Stereo16, 48000},
    {"mp3 mono 44100", false, 1, 44100, 1.0, "lame", kMpg, zkaudio::Mono16, 44100},
    {"mp3 stereo 48000", false, 2, 48000, 1.0, "lame", kMpg, zkaudio::Stereo16, 48000},
    {"mp3 mono 22050 (sox)", true, 1, 22050, 0.5, "lame", kMpg, zkaudio::Mono16, 22050},
    // Too long to be kept in memory when looping: seeks back to the start.
    {"ogg stereo 48000 2 s", false, 2, 48000, 2.0, "oggenc", kVorbis, zkaudio::Stereo16, 48000},
    {"opus stereo 48000 2 s", false, 2, 48000, 2.0, "opusenc", kOpus, zkaudio::Stereo16, 48000},
    {"mp3 stereo 48000 2 s", false, 2, 48000, 2.0, "lame", kMpg, zkaudio::Stereo16, 48000},
};

class FileStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new std::filesystem::path(makeTempDir("streams")); }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // Encodes the fixture once per test program; returns its path.
    static std::string make(const Fixture& f)
    {
        const std::filesystem::path wav = *dir_ / (std::string(f.name) + ".wav");
        std::string ending = f.encoder == std::string("oggenc")    ? ".ogg"
                             : f.encoder == std::string("opusenc") ? ".opus"
                                                                   : ".mp3";
        const std::filesystem::path out = *dir_ / (std::string(f.name) + ending);
        if (std::filesystem::exists(out))
            return out.string();
        const int frames = static_cast<int>(f.seconds * f.sourceRate);
        if (f.bySox) {
            EXPECT_TRUE(
                runTool({"sox", "-n", "-r", std::to_string(f.sourceRate), "-c", std::to_string(f.channels), "-b", "16",
                         wav.string(), "synth", std::to_string(f.seconds), "sine", "440", "vol", "0.5"}));
        } else {
            writeFile(wav, pcmWav(static_cast<uint16_t>(f.channels), static_cast<uint32_t>(f.sourceRate), 16,
                                  sine16(frames, f.channels, f.sourceRate, 440)));
        }
        bool encoded = false;
        if (f.encoder == std::string("oggenc"))
            encoded = runTool({"oggenc", "-Q", "-o", out.string(), wav.string()});
        else if (f.encoder == std::string("opusenc"))
            encoded = runTool({"opusenc", "--quiet", wav.string(), out.string()});
        else
            encoded = runTool({"lame", "--quiet", wav.string(), out.string()});
        EXPECT_TRUE(encoded) << f.encoder;
        return out.string();
    }

    static std::filesystem::path* dir_;
};

std::filesystem::path* FileStreams::dir_ = nullptr;

// Reads until the end (0), an error (< 0) or the bound; returns the bytes.
std::string decodeAll(IStreamSource* stream, IStreamSource::Info* info, long* last = nullptr)
{
    std::string out;
    std::vector<char> buffer(kReadSize);
    long result = 0;
    while (static_cast<long>(out.size()) < kMaxDecodedBytes) {
        result = stream->read(buffer.data(), kReadSize, info);
        if (result <= 0)
            break;
        EXPECT_LE(result, kReadSize);
        out.append(buffer.data(), static_cast<size_t>(result));
    }
    if (last)
        *last = result;
    return out;
}

TEST_F(FileStreams, DecodeTableOfFormats)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string path = make(f);
        StreamPtr stream(f.open(path.c_str(), false));
        IStreamSource::Info info{zkaudio::Stereo8, 0};
        long last = 1;
        const std::string pcm = decodeAll(stream.get(), &info, &last);
        EXPECT_EQ(last, 0) << "a stream that does not loop ends with 0";
        EXPECT_EQ(info.format, f.format);
        EXPECT_EQ(info.sampleRate, f.rate);
        const double expected = f.seconds * f.rate * f.channels * 2;
        // Encoders pad to whole frames (MP3 at 22050 Hz keeps ~0.07 s of it,
        // as mpg123 itself does).
        EXPECT_NEAR(static_cast<double>(pcm.size()), expected, expected * 0.05 + 2 * 1152 * f.channels * 2);
        EXPECT_EQ(pcm.size() % (f.channels * 2), 0u);
        EXPECT_EQ(stream->read(std::vector<char>(64).data(), 64, &info), 0) << "stays ended";
    }
}

TEST_F(FileStreams, LoopingStreamContinuesWithItsFirstSamples)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string path = make(f);
        IStreamSource::Info info{};
        StreamPtr once(f.open(path.c_str(), false));
        const std::string whole = decodeAll(once.get(), &info);
        ASSERT_FALSE(whole.empty());

        StreamPtr looping(f.open(path.c_str(), true));
        std::string out;
        std::vector<char> buffer(kReadSize);
        // Two passes and a bit: a looping stream never returns 0.
        while (out.size() < whole.size() * 2 + 4096) {
            const long n = looping->read(buffer.data(), kReadSize, &info);
            ASSERT_GT(n, 0);
            out.append(buffer.data(), static_cast<size_t>(n));
        }
        // The second pass starts like the first (decoders may differ by a
        // little right after a seek, so compare samples with a tolerance).
        const size_t compare = 2048;
        int far = 0;
        for (size_t i = 0; i + 1 < compare; i += 2) {
            const auto a = static_cast<int16_t>(static_cast<uint8_t>(whole[i]) |
                                                (static_cast<uint8_t>(whole[i + 1]) << 8));
            const size_t j = whole.size() + i;
            const auto b = static_cast<int16_t>(static_cast<uint8_t>(out[j]) | (static_cast<uint8_t>(out[j + 1]) << 8));
            if (std::abs(a - b) > 1200)
                ++far;
        }
        EXPECT_LT(far, 40) << "after the wrap the stream does not continue with its start";
    }
}

TEST_F(FileStreams, BrokenFilesPlayNothingAndNeverHang)
{
    const std::filesystem::path dir = makeTempDir("broken");
    writeFile(dir / "junk", std::string(5000, '\x5a') + "OggS garbage ID3 \xff\xfb junk");
    writeFile(dir / "empty", "");
    std::vector<std::string> files = {(dir / "missing").string(), (dir / "junk").string(), (dir / "empty").string()};
    // Truncated real files: the first half, and the first 100 bytes.
    for (const Fixture& f : kFixtures) {
        const std::string whole = readFile(make(f));
        const std::string name = std::string(f.name);
        writeFile(dir / (name + ".half"), whole.substr(0, whole.size() / 2));
        writeFile(dir / (name + ".head"), whole.substr(0, 100));
        files.push_back((dir / (name + ".half")).string());
        files.push_back((dir / (name + ".head")).string());
    }
    const StreamMaker makers[] = {kVorbis, kOpus, kMpg};
    for (const std::string& file : files) {
        for (const StreamMaker& open : makers) {
            for (bool loop : {false, true}) {
                SCOPED_TRACE(file + (loop ? " looping" : ""));
                StreamPtr stream(open(file.c_str(), loop));
                IStreamSource::Info info{zkaudio::Mono16, 0};
                std::vector<char> buffer(kReadSize);
                long total = 0;
                // A few hundred reads at most; each must be bounded by the request.
                for (int i = 0; i < 300; ++i) {
                    const long n = stream->read(buffer.data(), kReadSize, &info);
                    ASSERT_LE(n, kReadSize);
                    if (n <= 0 && !loop)
                        break;
                    if (n > 0)
                        total += n;
                }
                if (file.find(".half") == std::string::npos) {
                    EXPECT_LT(total, 100000);
                }
            }
        }
    }
}

// A looping sound of a few samples: after its first pass it is served from
// memory, whole requests at a time, instead of being sought back to its start
// for every few samples (which stalled the frame for seconds).
TEST_F(FileStreams, TinyLoopingSoundFillsWholeRequests)
{
    const std::filesystem::path dir = makeTempDir("tiny");
    const std::filesystem::path wav = dir / "tiny.wav";
    writeFile(wav, pcmWav(1, 48000, 16, sine16(24, 1, 48000, 1000)));
    struct Case {
        const char* name;
        std::vector<std::string> encode; // the output path is appended
        StreamMaker open;
    };
    const Case cases[] = {
        {"ogg", {"oggenc", "-Q", wav.string(), "-o"}, kVorbis},
        {"opus", {"opusenc", "--quiet", wav.string()}, kOpus},
        {"mp3", {"lame", "--quiet", wav.string()}, kMpg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = (dir / (std::string("tiny.") + c.name)).string();
        std::vector<std::string> args = c.encode;
        args.push_back(out);
        ASSERT_TRUE(runTool(args));
        StreamPtr stream(c.open(out.c_str(), true));
        IStreamSource::Info info{};
        std::vector<char> buffer(kReadSize);
        std::string pcm;
        int reads = 0;
        while (pcm.size() < 4 * static_cast<size_t>(kReadSize) && reads < 100000) {
            const long n = stream->read(buffer.data(), kReadSize, &info);
            ASSERT_GT(n, 0);
            ASSERT_LE(n, kReadSize);
            pcm.append(buffer.data(), static_cast<size_t>(n));
            ++reads;
        }
        EXPECT_LT(reads, 200) << "each pass was decoded (and sought) again";
        EXPECT_EQ(info.format, zkaudio::Mono16);
        EXPECT_EQ(pcm.size() % 2, 0u);
        // The passes repeat: the sound is periodic with the length of one pass.
        StreamPtr once(c.open(out.c_str(), false));
        const std::string pass = decodeAll(once.get(), &info);
        ASSERT_FALSE(pass.empty());
        ASSERT_GT(pcm.size(), 3 * pass.size());
        EXPECT_EQ(pcm.substr(pass.size(), pass.size()), pcm.substr(2 * pass.size(), pass.size()));
    }
}

// The Ogg pages of a file, each as its bytes.
std::vector<std::string> oggPages(const std::string& file)
{
    std::vector<std::string> pages;
    size_t at = 0;
    while (at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0) {
        const size_t segments = static_cast<uint8_t>(file[at + 26]);
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i)
            length += static_cast<uint8_t>(file[at + 27 + i]);
        pages.push_back(file.substr(at, length));
        at += length;
    }
    return pages;
}

// A lost page in the middle (a damaged download) is a gap the decoder
// reports and then decodes past, as oggdec and opusdec do; it must not end
// the sound there.
TEST_F(FileStreams, LostPageIsSkipped)
{
    struct Case {
        const char* name;
        const char* encoder;
        StreamMaker open;
    };
    const Case cases[] = {{"ogg", "oggenc", kVorbis}, {"opus", "opusenc", kOpus}};
    const std::filesystem::path dir = makeTempDir("gap");
    const std::filesystem::path wav = dir / "long.wav";
    const int rate = 48000;
    const double seconds = 6.0;
    writeFile(wav, pcmWav(2, rate, 16, sine16(static_cast<int>(seconds * rate), 2, rate, 440)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path whole = dir / (std::string("whole.") + c.name);
        if (c.encoder == std::string("oggenc"))
            ASSERT_TRUE(runTool({"oggenc", "-Q", "-o", whole.string(), wav.string()}));
        else
            ASSERT_TRUE(runTool({"opusenc", "--quiet", wav.string(), whole.string()}));
        const std::vector<std::string> pages = oggPages(readFile(whole));
        ASSERT_GE(pages.size(), 5u);
        // Without one page in the middle, and cut off at that page.
        const size_t lost = pages.size() / 2;
        std::string gap, cut;
        for (size_t i = 0; i < pages.size(); ++i) {
            if (i < lost)
                cut += pages[i];
            if (i != lost)
                gap += pages[i];
        }
        const std::filesystem::path gapPath = dir / (std::string("gap.") + c.name);
        const std::filesystem::path cutPath = dir / (std::string("cut.") + c.name);
        writeFile(gapPath, gap);
        writeFile(cutPath, cut);

        IStreamSource::Info info{};
        StreamPtr cutStream(c.open(cutPath.c_str(), false));
        const size_t beforeGap = decodeAll(cutStream.get(), &info).size();
        StreamPtr gapStream(c.open(gapPath.c_str(), false));
        long last = 1;
        const size_t decoded = decodeAll(gapStream.get(), &info, &last).size();
        EXPECT_EQ(last, 0) << "the gap ended the stream with an error";
        // Past the gap: at least another half second of stereo.
        EXPECT_GT(decoded, beforeGap + static_cast<size_t>(rate / 2 * 2 * 2));
    }
}

// An MP3 file whose second half is in another format (mpg123 reports the new
// format together with the last bytes of the old one): every read is labelled
// with the format its bytes are in, so the first part comes out exactly as
// that part decodes alone, whatever the read size.
TEST_F(FileStreams, Mp3FormatChangeLabelsEveryByteWithItsOwnFormat)
{
    struct Case {
        const char* name;
        Mp3Part first, second;
    };
    const Case cases[] = {
        {"mono 44100 then stereo 22050", {1, 44100, 1.0}, {2, 22050, 1.0}},
        {"stereo 48000 then mono 48000", {2, 48000, 0.5}, {1, 48000, 0.5}},
        {"mono 44100 then mono 32000", {1, 44100, 0.6}, {1, 32000, 0.6}},
    };
    const std::filesystem::path dir = makeTempDir("splice");
    for (const Case& c : cases) {
        const SplicedMp3 files = makeSplicedMp3(dir, "splice", c.first, c.second);
        IStreamSource::Info alone{};
        StreamPtr firstAlone(kMpg(files.first.c_str(), false));
        const std::string firstPcm = decodeAll(firstAlone.get(), &alone);
        ASSERT_FALSE(firstPcm.empty());
        for (long readSize : {kReadSize, 3000L}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
            StreamPtr stream(kMpg(files.both.c_str(), false));
            // The bytes of each run of reads in one format.
            std::vector<std::pair<IStreamSource::Info, std::string>> runs;
            std::vector<char> buffer(static_cast<size_t>(readSize));
            IStreamSource::Info info{};
            for (long n; (n = stream->read(buffer.data(), readSize, &info)) > 0;) {
                if (runs.empty() || runs.back().first.format != info.format ||
                    runs.back().first.sampleRate != info.sampleRate)
                    runs.push_back({info, {}});
                runs.back().second.append(buffer.data(), static_cast<size_t>(n));
            }
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ(runs[0].first.format, c.first.channels == 2 ? zkaudio::Stereo16 : zkaudio::Mono16);
            EXPECT_EQ(runs[0].first.sampleRate, static_cast<uint32_t>(c.first.rate));
            EXPECT_TRUE(runs[0].second == firstPcm) << runs[0].second.size() << " bytes instead of " << firstPcm.size();
            EXPECT_EQ(runs[1].first.format, c.second.channels == 2 ? zkaudio::Stereo16 : zkaudio::Mono16);
            EXPECT_EQ(runs[1].first.sampleRate, static_cast<uint32_t>(c.second.rate));
            EXPECT_GE(runs[1].second.size(),
                      static_cast<size_t>(c.second.seconds * c.second.rate * c.second.channels * 2));
        }
    }
}

TEST_F(FileStreams, NonPlayableOpusChannelCountsAreRefused)
{
    const std::filesystem::path dir = makeTempDir("opus3");
    const std::filesystem::path wav = dir / "three.wav";
    writeFile(wav, pcmWav(3, 48000, 16, sine16(4800, 3, 48000, 440)));
    const std::filesystem::path opus = dir / "three.opus";
    ASSERT_TRUE(runTool({"opusenc", "--quiet", wav.string(), opus.string()}));
    StreamPtr stream(new zkaudio::OpusFileStream(opus.c_str(), false));
    IStreamSource::Info info{};
    char buffer[1024];
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &info), 0);
}

} // namespace
