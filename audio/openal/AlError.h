// OpenAL error reporting. Inside the device and its emitters an OpenAL error
// is thrown as std::runtime_error carrying the error's name; every public
// operation of the audio interfaces catches it at its own boundary (see
// guarded), so no error leaves the audio subsystem.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "foundation/Log.h"

namespace zkaudio::openal {

// The text of an OpenAL error code ("AL_INVALID_NAME", ...).
std::string alErrorName(int error);

// Throws std::runtime_error with the name of the error.
[[noreturn]] void reportAlError(int error);

// Reads OpenAL's pending error and reports it when there is one.
void checkAlError();

// Discards a pending OpenAL error (after calls whose errors are not raised,
// so that they are not blamed on a later call).
void clearAlError();

// Runs body; an exception is reported in the log as
// "audio: <operation>: <message>" and turns into false.
template <typename Body>
bool guarded(const char* operation, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        LOG_WARNING("audio: %s: %s\n", operation, error.what());
    } catch (...) {
        LOG_WARNING("audio: %s: unknown error\n", operation);
    }
    return false;
}

} // namespace zkaudio::openal
