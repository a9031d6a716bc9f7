// DDS parsing from a stream: any bytes must fail cleanly or load.
#include "objectpath/textures/DDSLoader.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    zk::textureloader::DDSLoader loader;
    loader.loadFromStream(in);
    return 0;
}
