#include "netsdk/internal/SdkLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zksdk {

namespace {

// A longer line is cut: a line is for reading, not for data.
constexpr std::size_t kMaxLineBytes = 4096;

// Set once before the first instance (zksdk.h), read on every line.
std::atomic<zk_log_handler> handler{nullptr};
std::atomic<void*> handlerContext{nullptr};

void toStandardError(int /*level*/, const char* line, void* /*context*/)
{
    std::fprintf(stderr, "%s\n", line);
}

} // namespace

void sdkLog(int level, const char* format, ...)
{
    char line[kMaxLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(written), sizeof line - 1);
    while (length > 0 && line[length - 1] == '\n')
        line[--length] = '\0';
    const zk_log_handler set = handler.load(std::memory_order_acquire);
    (set ? set : toStandardError)(level, line, handlerContext.load(std::memory_order_relaxed));
}

} // namespace zksdk

extern "C" void zk_log_handler_set(zk_log_handler handler, void* context)
{
    zksdk::handlerContext.store(context, std::memory_order_relaxed);
    zksdk::handler.store(handler, std::memory_order_release);
}
