// Object data arrives base64-coded in dump files from other users.
#include "foundation/StringUtil.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    zk::base64Decode(input, &decoded);
    if (decoded.size() > input.size())
        std::abort();
    // Encoding any bytes and decoding them gives them back.
    std::string roundTrip;
    if (!zk::base64Decode(zk::base64Encode(input), &roundTrip) || roundTrip != input)
        std::abort();
    zk::escapeString(input);
    return 0;
}
