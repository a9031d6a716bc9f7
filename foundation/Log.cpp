/*
 * Turns printf-style calls into single escaped lines on standard error, and holds the level below
 * which nothing is written. A call to write() checks the level, formats into a fixed buffer,
 * escapes the result and only then takes the output lock. The level is one atomic shared by all
 * threads, set from the environment the first time it is asked for. Escaping works on the
 * formatted text, so the format and its arguments are treated alike.
 */
#include "foundation/Log.h"

#include <glib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zk::log {
namespace {

// A longer line is cut: a log line is for reading, not for data.
constexpr std::size_t kMaxLineBytes = 4096;

struct Named {
    std::string_view name;
    Level level;
};
// The names must be in lower case: parseLevel lowers only the text it is given.
constexpr Named kLevelNames[] = {
    {"debug", Level::Debug}, {"info", Level::Info}, {"warning", Level::Warning}, {"error", Level::Error}};

char lower(char c)
{
    // ASCII only and independent of the locale, unlike std::tolower.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char kLineEnd = '\n';
constexpr unsigned char kFirstPrintable = 0x20, kDelete = 0x7F, kFirstNonAscii = 0x80;
constexpr gunichar kLastBasicPlaneCharacter = 0xFFFF;
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr unsigned kHexDigitBits = 4;
constexpr gunichar kHexDigitMask = 0xF;
// Digits of an escaped byte, of a character of the basic plane and of one
// beyond it.
constexpr int kByteDigits = 2, kBasicPlaneDigits = 4, kFullDigits = 8;

struct ShortEscape {
    char control;
    std::string_view shown;
};
constexpr ShortEscape kShortEscapes[] = {{'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};
// A backslash is doubled, so that an escape the log writes and a stranger's
// text that reads like one ("\x1b" typed out) never look alike.
constexpr char kBackslash = '\\';
constexpr std::string_view kEscapedBackslash = "\\\\";

void appendHex(std::string& out, std::string_view prefix, gunichar value, int digits)
{
    out += prefix;
    // Highest digit first: 0x9b with two digits is shifted by 4 for '9', then by 0 for 'b'.
    // Shorter values are padded with zeros.
    for (int digit = digits - 1; digit >= 0; --digit)
        out += kHexDigits[(value >> (kHexDigitBits * static_cast<unsigned>(digit))) & kHexDigitMask];
}

void appendControl(std::string& out, unsigned char byte)
{
    for (const ShortEscape& shortEscape : kShortEscapes) {
        if (byte == static_cast<unsigned char>(shortEscape.control)) {
            out += shortEscape.shown;
            return;
        }
    }
    appendHex(out, "\\x", byte, kByteDigits);
}

// Characters beyond ASCII that act on a terminal (the C1 controls: CSI,
// OSC and the rest) or on how the line shows (the bidirectional controls
// and every other format character, the line and paragraph separators).
bool actsOnTheLine(gunichar c)
{
    switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

bool isPlainAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= kFirstPrintable && byte < kDelete && c != kBackslash;
    });
}

// A static inside a function, so that code logging during the set-up of other statics finds it
// ready.
std::atomic<int>& thresholdValue()
{
    // Read once, on first use from any thread (a static's set-up is locked).
    static std::atomic<int> value{static_cast<int>(levelFromEnvironment(std::getenv(kEnvironmentVariable)))};
    return value;
}

// ZKMutex reports its own failures through this log, so using one here could lead write() back
// into itself.
std::mutex& outputLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

std::optional<Level> parseLevel(std::string_view name)
{
    for (const Named& named : kLevelNames) {
        // Equal lengths keep a beginning such as "warn" from matching, and keep the index below
        // within both names.
        if (named.name.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = lower(name[i]) == named.name[i];
        if (same)
            return named.level;
    }
    return std::nullopt;
}

Level levelFromEnvironment(const char* value)
{
    if (!value || !*value)
        return kDefaultLevel;
    if (const std::optional<Level> level = parseLevel(value))
        return *level;
    // The value is foreign text too: it is escaped, and cut at 64 bytes to keep the message short.
    const std::string shown = escaped({value, std::min<std::size_t>(std::char_traits<char>::length(value), 64)});
    // Printed directly, not through write(): that would ask for the threshold, whose static may be
    // in the middle of its set-up by this very call.
    std::fprintf(stderr, "%s=%s is not a log level (debug, info, warning, error): using warning\n",
                 kEnvironmentVariable, shown.c_str());
    return kDefaultLevel;
}

Level threshold()
{
    // Relaxed is enough, as no other data is published through the level.
    return static_cast<Level>(thresholdValue().load(std::memory_order_relaxed));
}

Level setThreshold(Level level)
{
    // One atomic step, so the level returned is exactly the one replaced, which ScopedThreshold
    // later puts back.
    return static_cast<Level>(thresholdValue().exchange(static_cast<int>(level)));
}

bool enabled(Level level)
{
    return static_cast<int>(level) >= thresholdValue().load(std::memory_order_relaxed);
}

std::string escaped(std::string_view text)
{
    if (isPlainAscii(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < kFirstNonAscii) {
            if (byte < kFirstPrintable || byte == kDelete)
                appendControl(out, byte);
            else if (byte == static_cast<unsigned char>(kBackslash))
                out += kEscapedBackslash;
            else
                out += static_cast<char>(byte);
            ++at;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
        // GLib returns -1 for an invalid sequence and -2 for one cut short. Only one byte is
        // escaped before trying again at the next, so a valid character after a stray byte is
        // still found.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            appendHex(out, "\\x", byte, kByteDigits);
            ++at;
            continue;
        }
        const auto length = static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr));
        if (!actsOnTheLine(c))
            out.append(text.substr(at, length));
        else if (c <= kLastBasicPlaneCharacter)
            appendHex(out, "\\u", c, kBasicPlaneDigits);
        else
            appendHex(out, "\\U", c, kFullDigits);
        at += length;
    }
    return out;
}

void write(Level level, const char* format, ...)
{
    // Checked here as well as in the macros, since LogStream calls write() directly.
    if (!enabled(level))
        return;
    char formatted[kMaxLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(formatted, sizeof formatted, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    // vsnprintf returns the length the whole text would have had, so 5000 is brought down to the
    // 4095 bytes that are in the buffer. A character split by the cut comes out as escaped bytes.
    std::string_view text(formatted, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof formatted - 1));
    // Taken off before escaping, which would otherwise show it as a written "\n".
    if (!text.empty() && text.back() == kLineEnd)
        text.remove_suffix(1);
    std::string line = escaped(text);
    line += kLineEnd;
    const std::lock_guard<std::mutex> lock(outputLock());
    std::fwrite(line.data(), 1, line.size(), stderr);
    // The line must be out before the caller goes on: ZKMutex logs its failure and then aborts.
    std::fflush(stderr);
}

} // namespace zk::log
