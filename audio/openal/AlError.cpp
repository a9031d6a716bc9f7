/*
 * Turns OpenAL's error codes into names and exceptions.
 */
#include "audio/openal/AlError.h"

#include <AL/al.h>

#include <stdexcept>

namespace zkaudio::openal {

std::string alErrorName(int error)
{
    switch (error) {
    case AL_INVALID_NAME:
        return "AL_INVALID_NAME";
    case AL_INVALID_ENUM:
        return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE:
        return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION:
        return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY:
        return "AL_OUT_OF_MEMORY";
    default:
        return "unknown openAL error type";
    }
}

void reportAlError(int error)
{
    throw std::runtime_error(alErrorName(error));
}

void checkAlError()
{
    // alGetError also resets the error flag, so the code is kept here for the report.
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        reportAlError(error);
}

void clearAlError()
{
    // Reading the error is what clears it; the value is dropped on purpose.
    alGetError();
}

} // namespace zkaudio::openal
