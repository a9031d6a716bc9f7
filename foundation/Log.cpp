#include "foundation/Log.h"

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
constexpr Named kLevelNames[] = {
    {"debug", Level::Debug}, {"info", Level::Info}, {"warning", Level::Warning}, {"error", Level::Error}};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::atomic<int>& thresholdValue()
{
    // Read once, on first use from any thread (a static's set-up is locked).
    static std::atomic<int> value{static_cast<int>(levelFromEnvironment(std::getenv(kEnvironmentVariable)))};
    return value;
}

std::mutex& outputLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

std::optional<Level> parseLevel(std::string_view name)
{
    for (const Named& named : kLevelNames) {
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
    const std::string shown(value, std::min<std::size_t>(std::char_traits<char>::length(value), 64));
    std::fprintf(stderr, "%s=%s is not a log level (debug, info, warning, error): using warning\n",
                 kEnvironmentVariable, shown.c_str());
    return kDefaultLevel;
}

Level threshold()
{
    return static_cast<Level>(thresholdValue().load(std::memory_order_relaxed));
}

Level setThreshold(Level level)
{
    return static_cast<Level>(thresholdValue().exchange(static_cast<int>(level)));
}

bool enabled(Level level)
{
    return static_cast<int>(level) >= thresholdValue().load(std::memory_order_relaxed);
}

void write(Level level, const char* format, ...)
{
    if (!enabled(level))
        return;
    char line[kMaxLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(written), sizeof line - 2);
    if (length == 0 || line[length - 1] != '\n')
        line[length++] = '\n';
    const std::lock_guard<std::mutex> lock(outputLock());
    std::fwrite(line, 1, length, stderr);
    std::fflush(stderr);
}

} // namespace zk::log
