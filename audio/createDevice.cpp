/*
 * Maps a driver name to a new device; a null or unknown name gives null. The match is
 * case-sensitive.
 */
#include "audio/AudioInterfaces.h"
#include "audio/openal/OpenALDevice.h"

#include <cstring>

namespace zkaudio {

namespace {

constexpr const char* kOpenALDriver = "openal";

} // namespace

IAudioDevice* createDevice(const char* driverName)
{
    if (driverName && std::strcmp(driverName, kOpenALDriver) == 0)
        return new openal::OpenALDevice();
    return nullptr;
}

} // namespace zkaudio
