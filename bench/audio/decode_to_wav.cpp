// quelora_decode_to_wav IN OUT.wav: decodes a sound file (WAV, Ogg Vorbis,
// Opus or MP3, chosen by its ending) through the program's own readers and
// writes 16-bit PCM WAV, as oggdec -o, opusdec, mpg123 -w and sox do. The
// decoding benchmark runs it as a whole process against those tools, so that
// both sides pay start-up and the same output.
#include "audio/FileStreams.h"
#include "audio/SoundFile.h"
#include "audio/WavLoader.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns one sound file into a WAV file. main picks a reader by the input's ending: a WAV is loaded
// whole, the other types are pulled in chunks through a stream, and both paths push their PCM into
// one WavWriter. The writer skips the header's space, counts the bytes it is given and fills the
// header in at the end, since the data size is known only then. Its calls must run in the order
// open, write, finish.
constexpr long kReadSize = 38400; // what a streaming emitter asks for
constexpr std::uint32_t kWavHeaderBytes = 44;

// Low byte first, since WAV fields are little-endian; shifting keeps this independent of the
// host's byte order.
void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string wavHeader(int channels, int bits, std::uint32_t rate, std::uint32_t dataBytes)
{
    std::string h = "RIFF";
    // The RIFF size leaves out the first 8 bytes (tag and size field), so 1000 bytes of data give
    // 1036.
    put32(h, kWavHeaderBytes - 8 + dataBytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, static_cast<std::uint16_t>(channels));
    put32(h, rate);
    // Bytes per second, then bytes per sample frame: 16-bit stereo at 44100 Hz gives 176400 and 4.
    put32(h, rate * static_cast<std::uint32_t>(channels * bits / 8));
    put16(h, static_cast<std::uint16_t>(channels * bits / 8));
    put16(h, static_cast<std::uint16_t>(bits));
    h += "data";
    put32(h, dataBytes);
    return h;
}

// Streams the PCM into the file behind a header written last, as the tools do.
class WavWriter {
public:
    explicit WavWriter(const char* path) : file_(std::fopen(path, "wb")) {}
    ~WavWriter()
    {
        if (file_)
            std::fclose(file_);
    }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Leaves a gap of 44 bytes, so the first write lands where the data belongs. It also reports a
    // failed fopen, so it must succeed before write or finish, which use file_ unchecked.
    bool open() { return file_ && std::fseek(file_, kWavHeaderBytes, SEEK_SET) == 0; }
    bool write(const char* data, std::size_t bytes)
    {
        dataBytes_ += static_cast<std::uint32_t>(bytes);
        return std::fwrite(data, 1, bytes, file_) == bytes;
    }
    bool finish(int channels, int bits, std::uint32_t rate)
    {
        const std::string header = wavHeader(channels, bits, rate, dataBytes_);
        const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 &&
                        std::fwrite(header.data(), 1, header.size(), file_) == header.size();
        // fclose flushes what is still buffered, so a full disk may show up only here. Clearing
        // file_ keeps the destructor from closing it again.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok && closed;
    }

private:
    std::FILE* file_;
    std::uint32_t dataBytes_ = 0;
};

// The caller owns the returned stream.
zkaudio::IStreamSource* openStream(zkaudio::SoundFileType type, const char* path)
{
    switch (type) {
    case zkaudio::SoundFileType::Vorbis:
        return new zkaudio::VorbisFileStream(path, false);
    case zkaudio::SoundFileType::Opus:
        return new zkaudio::OpusFileStream(path, false);
    case zkaudio::SoundFileType::Mp3:
        return new zkaudio::MpgFileStream(path, false);
    default:
        return nullptr;
    }
}

bool decodeWav(const char* in, WavWriter& out)
{
    std::ifstream file(in, std::ios::binary);
    zkaudio::WavLoader loader;
    // Nothing is written until the format has passed, and the header then takes the source's own
    // bit depth.
    if (!loader.read(file) || !loader.format().validatePCM())
        return false;
    const auto& format = loader.format();
    return out.write(loader.data().data(), loader.data().size()) &&
           out.finish(format.channels, format.bitsPerSample, format.sampleRate);
}

bool decodeStream(zkaudio::IStreamSource* raw, WavWriter& out)
{
    std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> stream(raw);
    std::vector<char> buffer(kReadSize);
    zkaudio::IStreamSource::Info info{zkaudio::Mono16, 0};
    long n = 0;
    // A positive n is the number of bytes delivered, and the last chunk may be shorter than the
    // buffer. The loop ends on 0 or on a negative value, and only 0 counts as success below.
    while ((n = stream->read(buffer.data(), kReadSize, &info)) > 0) {
        if (!out.write(buffer.data(), static_cast<std::size_t>(n)))
            return false;
    }
    // The format is taken after the loop because read fills info in; a rate still at its initial 0
    // is a failure.
    const int channels = info.format == zkaudio::Stereo16 || info.format == zkaudio::Stereo8 ? 2 : 1;
    return n == 0 && info.sampleRate > 0 && out.finish(channels, 16, info.sampleRate);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT.wav\n", argv[0]);
        return 2;
    }
    const zkaudio::SoundFileType type = zkaudio::soundFileTypeForExtension(zkaudio::soundFileExtension(argv[1]));
    // Checked before the writer exists, because opening it would truncate an existing output file.
    // Bad arguments exit with 2, failed reading or writing with 1.
    if (type == zkaudio::SoundFileType::Unsupported) {
        std::fprintf(stderr, "not a sound file ending: %s\n", argv[1]);
        return 2;
    }
    WavWriter out(argv[2]);
    if (!out.open()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    const bool ok = type == zkaudio::SoundFileType::Wav ? decodeWav(argv[1], out)
                                                        : decodeStream(openStream(type, argv[1]), out);
    if (!ok) {
        std::fprintf(stderr, "cannot decode %s\n", argv[1]);
        return 1;
    }
    return 0;
}
