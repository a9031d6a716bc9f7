// libFuzzer target: WAV files from the world, read and split as a sound
// command would.
#include "audio/SplitChannels.h"
#include "audio/WavLoader.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// Feeds raw bytes through WavLoader and, when the format validates, into the splitter for its
// sample size, with no result checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    zkaudio::WavLoader loader;
    if (!loader.read(in) || !loader.format().validatePCM())
        return 0;
    const auto& format = loader.format();
    std::vector<char>& samples = loader.data();
    const auto bytes = static_cast<unsigned int>(samples.size());
    // validatePCM() must have passed before this division by the channel count. The extra byte
    // keeps both outputs non-empty: 7 bytes in 2 channels give 7 / 2 + 1 = 4 each.
    std::vector<char> left(bytes / format.channels + 1), right(bytes / format.channels + 1);
    char* out[2] = {left.data(), right.data()};
    if (format.bitsPerSample == 8)
        zkaudio::splitChannels8(format.channels, bytes, samples.data(), out);
    else
        zkaudio::splitChannels16(format.channels, bytes, samples.data(), out);
    return 0;
}
