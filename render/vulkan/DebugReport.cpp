/*
 * Logs each validation message, adds it to a running total and keeps its text in a bounded list.
 * The total is atomic and the list has a mutex, so callback and readers may be on different
 * threads.
 */
#include "render/vulkan/DebugReport.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "foundation/Log.h"

namespace zkvulkan::debugreport {

namespace {

constexpr size_t kRecentKept = 32;

std::atomic<uint64_t> g_count{0};

// Built on first use, so it is ready even for a message during static initialisation.
std::mutex& recentMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::deque<std::string>& recent()
{
    static std::deque<std::string> messages;
    return messages;
}

} // namespace

VKAPI_ATTR VkBool32 VKAPI_CALL callback(VkDebugReportFlagsEXT, VkDebugReportObjectTypeEXT, uint64_t, size_t, int32_t,
                                        const char*, const char* message, void*)
{
    const char* text = message ? message : "";
    LOG_WARNING("%s\n", text);
    g_count.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(recentMutex());
    recent().emplace_back(text);
    // The total keeps growing; only the list is cut.
    if (recent().size() > kRecentKept)
        recent().pop_front();
    // Never abort the reporting call.
    return VK_FALSE;
}

uint64_t messageCount()
{
    return g_count.load(std::memory_order_relaxed);
}

std::vector<std::string> recentMessages()
{
    std::lock_guard<std::mutex> lock(recentMutex());
    return {recent().begin(), recent().end()};
}

} // namespace zkvulkan::debugreport
