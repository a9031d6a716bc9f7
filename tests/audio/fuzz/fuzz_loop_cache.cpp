// libFuzzer target: the loop cache of the decoding streams, driven by a
// script of decoder deliveries (any size, format and rate, as a damaged
// file can produce), pass ends and emitter requests of any size.
#include "audio/LoopCache.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kRates[] = {8000, 22050, 44100, 48000};
constexpr std::size_t kLengthUnit = 97; // deliveries reach past the cache's limit in a few steps
constexpr int kMaxSteps = 256;

class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned word() { return byte() | (byte() << 8u); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::size_t frameBytes(zkaudio::AudioFormat format)
{
    switch (format) {
    case zkaudio::Mono16:
    case zkaudio::Stereo8:
        return 2;
    case zkaudio::Stereo16:
        return 4;
    default:
        return 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script script(data, size);
    zkaudio::LoopCache cache;
    bool recorded = false;
    zkaudio::IStreamSource::Info first{};
    for (int step = 0; step < kMaxSteps && !script.done(); ++step) {
        const uint8_t op = script.byte();
        switch (op % 3) {
        case 0: { // the decoder delivers bytes
            const auto format = static_cast<zkaudio::AudioFormat>(op >> 6);
            const zkaudio::IStreamSource::Info info{format, kRates[(op >> 4) & 3]};
            const std::vector<char> bytes(script.word() * kLengthUnit % (zkaudio::LoopCache::kMaxBytes + 2),
                                          static_cast<char>(op));
            cache.record(bytes.data(), static_cast<long>(bytes.size()), info);
            if (!recorded && !bytes.empty()) {
                first = info;
                recorded = true;
            }
            break;
        }
        case 1:
            cache.passEnded();
            break;
        default: { // the emitter asks; the buffer is exactly as large as asked
            const long asked = static_cast<int16_t>(script.word());
            std::vector<char> buffer(asked > 0 ? static_cast<std::size_t>(asked) : 0);
            zkaudio::IStreamSource::Info info{zkaudio::Mono8, 0};
            const bool ready = cache.ready();
            const long served = cache.serve(buffer.data(), asked, &info);
            if (served < 0 || served > (asked > 0 ? asked : 0) || (!ready && served != 0))
                __builtin_trap();
            if (ready && asked > 0) {
                // Whole frames of the first delivery's format, as much as fits.
                const auto frame = static_cast<long>(frameBytes(first.format));
                if (info.format != first.format || info.sampleRate != first.sampleRate || served % frame != 0 ||
                    served != asked - asked % frame)
                    __builtin_trap();
            }
            break;
        }
        }
    }
    return 0;
}
