#include "audio/openal/SoundLibraryMessages.h"

#include "foundation/Log.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zkaudio::openal {

namespace {

constexpr const char* kOpenALLogLevel = "ALSOFT_LOGLEVEL";
constexpr const char* kOpenALNoLog = "0";
// The library OpenAL Soft loads for its ALSA back end: loaded here first, a
// handler set in it is the one OpenAL Soft's ALSA calls meet.
constexpr const char* kAlsaLibrary = "libasound.so.2";
constexpr const char* kAlsaSetErrorHandler = "snd_lib_error_set_handler";
constexpr std::size_t kMaxAlsaMessageBytes = 512;

// ALSA's error handler, as alsa/error.h declares it: taken from the library
// at run time, so that neither ALSA's headers nor ALSA itself are needed.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);

__attribute__((format(printf, 5, 6))) void alsaMessageToLog(const char* file, int line, const char* function,
                                                            int /*error*/, const char* format, ...)
{
    if (!zk::log::enabled(zk::log::Level::Debug) || !format)
        return;
    char message[kMaxAlsaMessageBytes];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    LOG_DEBUG("audio: ALSA: %s (%s:%d, %s)\n", message, file ? file : "?", line, function ? function : "?");
}

void routeAlsaMessages()
{
    // Kept loaded for the rest of the process: the handler lives in it.
    void* alsa = dlopen(kAlsaLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        return; // no ALSA: nothing of it to route
    const auto setHandler = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, kAlsaSetErrorHandler));
    if (setHandler)
        setHandler(alsaMessageToLog);
}

} // namespace

void routeSoundLibraryMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv(kOpenALLogLevel, kOpenALNoLog, /*overwrite=*/0);
        routeAlsaMessages();
    });
}

} // namespace zkaudio::openal
