// Small helpers of the audio tests: temporary folders, WAV files built byte
// by byte, running the Debian encoders, OpenAL Soft set up per test program,
// and counting fakes of the audio interfaces.
#pragma once

#include "audio/AudioInterfaces.h"
#include "tests/audio/RunTool.h"

#include <gtest/gtest.h>

#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace audiotest {

inline std::filesystem::path makeTempDir(const std::string& prefix)
{
    const char* base = std::getenv("QUELORA_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(root);
    std::string pattern = (root / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- WAV files, byte by byte ----

inline std::string le16(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

inline std::string le32(uint32_t v)
{
    return le16(static_cast<uint16_t>(v & 0xffff)) + le16(static_cast<uint16_t>(v >> 16));
}

struct Chunk {
    std::string id;
    std::string body;
    int64_t claimedSize = -1; // -1: the body's size
    bool pad = true;          // a pad byte after an odd body
};

inline std::string riff(const std::vector<Chunk>& chunks, const std::string& form = "WAVE")
{
    std::string body = form;
    for (const Chunk& chunk : chunks) {
        body += chunk.id;
        body += le32(static_cast<uint32_t>(chunk.claimedSize >= 0 ? chunk.claimedSize : chunk.body.size()));
        body += chunk.body;
        if (chunk.pad && chunk.body.size() % 2 != 0)
            body += '\0';
    }
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// A "fmt " chunk body, consistent unless told otherwise.
inline std::string fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

// Interleaved 16-bit samples of a sine of the given frequency.
inline std::string sine16(int frames, int channels, double rate, double frequency, double amplitude = 12000.0)
{
    std::string out;
    for (int k = 0; k < frames; ++k) {
        const auto v = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * frequency * k / rate));
        for (int c = 0; c < channels; ++c)
            out += le16(static_cast<uint16_t>(v));
    }
    return out;
}

inline std::string pcmWav(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& samples)
{
    return riff({{"fmt ", fmtBody(1, channels, rate, bits)}, {"data", samples}});
}

// ---- MP3 files that change format mid-stream ----

struct Mp3Part {
    int channels;
    int rate;
    double seconds;
};

// Two MP3 files made with lame from sines, and the two concatenated, as a
// spliced or damaged download gives: a format change inside one file.
struct SplicedMp3 {
    std::filesystem::path first, second, both;
};

inline SplicedMp3 makeSplicedMp3(const std::filesystem::path& dir, const std::string& name, const Mp3Part& a,
                                 const Mp3Part& b)
{
    SplicedMp3 files{dir / (name + "-1.mp3"), dir / (name + "-2.mp3"), dir / (name + ".mp3")};
    const Mp3Part parts[] = {a, b};
    const std::filesystem::path outputs[] = {files.first, files.second};
    for (int i = 0; i < 2; ++i) {
        const Mp3Part& part = parts[i];
        const std::filesystem::path wav = dir / (name + "-" + std::to_string(i + 1) + ".wav");
        const auto frames = static_cast<int>(part.seconds * part.rate);
        writeFile(wav, pcmWav(static_cast<uint16_t>(part.channels), static_cast<uint32_t>(part.rate), 16,
                              sine16(frames, part.channels, part.rate, 330.0 * (i + 1))));
        if (!runTool({"lame", "--quiet", wav.string(), outputs[i].string()}))
            throw std::runtime_error("lame failed on " + wav.string());
    }
    writeFile(files.both, readFile(files.first) + readFile(files.second));
    return files;
}

// ---- OpenAL Soft set-up: call before the first OpenAL call of the program ----

// Writes an alsoft.conf with the text and points OpenAL Soft at it and at
// the named output driver ("null" or "wave").
inline void useOpenALSoft(const std::string& driver, const std::string& confText)
{
    const std::filesystem::path dir = makeTempDir("alsoft");
    writeFile(dir / "alsoft.conf", confText);
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", driver.c_str(), 1);
}

// Seconds of output the current context's device has mixed so far (OpenAL
// Soft's device clock), or -1 without that clock. For the wave output it is
// the place in the recording where what is set now is first heard: its
// mixer renders late, in bursts, on a busy machine, so wall time is not.
inline double mixedSeconds()
{
    constexpr double kNanosecondsPerSecond = 1e9;
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    if (!device || !alcIsExtensionPresent(device, "ALC_SOFT_device_clock"))
        return -1.0;
    const auto readClock = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
    ALCint64SOFT nanoseconds = -1;
    if (readClock)
        readClock(device, ALC_DEVICE_CLOCK_SOFT, 1, &nanoseconds);
    return nanoseconds < 0 ? -1.0 : static_cast<double>(nanoseconds) / kNanosecondsPerSecond;
}

// ---- counting fakes ----

struct Counters {
    int positionSourcesReleased = 0;
    int callbacksReleased = 0;
    int stopped = 0;
    int streamsReleased = 0;
};

class FixedPositionSource : public zkaudio::IPositionSource {
public:
    FixedPositionSource(Counters* counters, float x, float y, float z) : counters_(counters), x_(x), y_(y), z_(z) {}
    void release() override
    {
        if (counters_)
            ++counters_->positionSourcesReleased;
        delete this;
    }
    void getPositionSettings(zkaudio::EmitterPositionSettings* settings) override
    {
        settings->position[0] = x_;
        settings->position[1] = y_;
        settings->position[2] = z_;
    }
    void moveTo(float x, float y, float z)
    {
        x_ = x;
        y_ = y;
        z_ = z;
    }

private:
    Counters* counters_;
    float x_, y_, z_;
};

class CountingStoppedCallback : public zkaudio::IStoppedCallback {
public:
    explicit CountingStoppedCallback(Counters* counters) : counters_(counters) {}
    void release() override
    {
        ++counters_->callbacksReleased;
        delete this;
    }
    void soundStopped() override { ++counters_->stopped; }

private:
    Counters* counters_;
};

// A stream of a fixed number of bytes of a square wave, delivered in parts
// of at most `chunk` bytes; it can loop and can fail.
class PatternStream : public zkaudio::IStreamSource {
public:
    PatternStream(Counters* counters, zkaudio::AudioFormat format, uint32_t rate, long totalBytes, long chunk = 4096,
                  bool loop = false)
        : counters_(counters), format_(format), rate_(rate), total_(totalBytes), chunk_(chunk), loop_(loop)
    {
    }
    void release() override
    {
        if (counters_)
            ++counters_->streamsReleased;
        delete this;
    }
    long read(char* buffer, long size, Info* info) override
    {
        ++reads;
        if (failAlways)
            return -1;
        if (position_ >= total_) {
            if (!loop_)
                return 0;
            position_ = 0;
        }
        long n = std::min({size, chunk_, total_ - position_});
        for (long i = 0; i < n; ++i) {
            const long at = position_ + i;
            // 16-bit +-8000 square (period 96 bytes); 8-bit around 128.
            const bool high = (at / 96) % 2 == 0;
            if (format_ == zkaudio::Mono16 || format_ == zkaudio::Stereo16) {
                const uint16_t v = high ? 8000 : static_cast<uint16_t>(-8000);
                buffer[i] = static_cast<char>(at % 2 == 0 ? (v & 0xff) : (v >> 8));
            } else {
                buffer[i] = static_cast<char>(high ? 200 : 56);
            }
        }
        position_ += n;
        info->format = format_;
        info->sampleRate = rate_;
        return n;
    }
    int reads = 0;
    bool failAlways = false;

private:
    Counters* counters_;
    zkaudio::AudioFormat format_;
    uint32_t rate_;
    long total_;
    long chunk_;
    bool loop_;
    long position_ = 0;
};

} // namespace audiotest
