#pragma once
// The program's log: one line per call on standard error, below a level
// chosen by the environment variable QUELORA_LOG ("debug", "info",
// "warning" or "error"; "warning" when unset or not one of these). Lines a
// user need not see in a normal run (sectors made and let go, threads
// ending, shaders built) are debug lines.
//
// What a line holds often comes from strangers (world names, chat, file
// names, a decoder's error text), so a line is written escaped (escaped):
// nothing in it can act on the terminal or start another line.
//
// Any thread: a line is formatted first and written whole under a lock, so
// lines from several threads never interleave.

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zk::log {

enum class Level { Debug, Info, Warning, Error };

constexpr const char* kEnvironmentVariable = "QUELORA_LOG";
constexpr Level kDefaultLevel = Level::Warning;

// The level a name stands for (any letter case); none for other text.
std::optional<Level> parseLevel(std::string_view name);

// The level from QUELORA_LOG's value: kDefaultLevel when unset (null) or
// unknown; an unknown value is said once on standard error.
Level levelFromEnvironment(const char* value);

// The lowest level written, read from the environment on first use.
Level threshold();
// Sets the lowest level written; returns the one before.
Level setThreshold(Level level);
bool enabled(Level level);

// Text as the log writes it: valid UTF-8 stays as it is, but for the
// characters that act on a terminal or on how the line shows: the C0
// controls and DEL as "\n", "\r", "\t" or "\x1b", the C1 controls, the
// format characters (the bidirectional controls and marks among them) and
// the line and paragraph separators as "\u009b" or "\U000e0001"; a byte
// that is not part of valid UTF-8 as "\x9b"; a backslash as "\\", so that
// a stranger's "\x1b" typed out never reads as an escaped ESC.
std::string escaped(std::string_view text);

// Writes the line when its level is enabled, escaped; one line whatever the
// text holds (a newline ending the format is the line's end, any other is
// escaped). A trailing newline is added when the format has none.
void write(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define QUELORA_LOG_AT(level, ...)                                                                                     \
    do {                                                                                                               \
        if (::zk::log::enabled(level))                                                                                 \
            ::zk::log::write(level, __VA_ARGS__);                                                                      \
    } while (false)

// printf-style; the arguments are not evaluated below the threshold.
#define LOG_DEBUG(...) QUELORA_LOG_AT(::zk::log::Level::Debug, __VA_ARGS__)
#define LOG_INFO(...) QUELORA_LOG_AT(::zk::log::Level::Info, __VA_ARGS__)
#define LOG_WARNING(...) QUELORA_LOG_AT(::zk::log::Level::Warning, __VA_ARGS__)
#define LOG_ERROR(...) QUELORA_LOG_AT(::zk::log::Level::Error, __VA_ARGS__)

// Sets the threshold for a scope (tests that read debug lines).
class ScopedThreshold {
public:
    explicit ScopedThreshold(Level level) : before_(setThreshold(level)) {}
    ~ScopedThreshold() { setThreshold(before_); }
    ScopedThreshold(const ScopedThreshold&) = delete;
    ScopedThreshold& operator=(const ScopedThreshold&) = delete;

private:
    Level before_;
};

} // namespace zk::log
