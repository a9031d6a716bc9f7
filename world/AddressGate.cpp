#include "world/AddressGate.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "foundation/Log.h"

namespace zk {
namespace {

// Where the chat starts a link. Compared in any case, so that the runs
// found here cover every link the chat can show, whatever case it reads.
constexpr std::array<std::string_view, 3> kChatLinkStarts = {"http://", "https://", "www."};

bool isChatBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool startsAt(std::string_view text, std::size_t at, std::string_view start)
{
    if (text.size() - at < start.size())
        return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != start[i])
            return false;
    }
    return true;
}

// The runs of text that may show as links: from a link's start to the
// next blank. Appended to key, blank-separated; returns how many.
int chatLinkRuns(std::string_view text, std::string& key)
{
    int runs = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const bool start = std::any_of(kChatLinkStarts.begin(), kChatLinkStarts.end(),
                                       [&](std::string_view s) { return startsAt(text, at, s); });
        if (!start) {
            ++at;
            continue;
        }
        const std::size_t end = std::find_if(text.begin() + at, text.end(), isChatBlank) - text.begin();
        if (!key.empty())
            key += ' ';
        key.append(text, at, end - at);
        ++runs;
        at = end;
    }
    return runs;
}

} // namespace

AddressGate::Route AddressGate::toOpen(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (opens_.allow(now))
        return Route::Open;
    return linkLocked(address, now);
}

AddressGate::Route AddressGate::toLink(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    return linkLocked(address, now);
}

bool AddressGate::toChatLine(std::string_view name, std::string_view text, Clock::time_point now)
{
    std::string key;
    const int runs = chatLinkRuns(name, key) + chatLinkRuns(text, key);
    if (runs == 0)
        return false;
    std::lock_guard lock(mutex_);
    if (linkLocked(key, now, runs) == Route::Link)
        return true;
    LOG_DEBUG("Chat line shown as plain text (too many links at once, or the last one again)");
    return false;
}

AddressGate::Route AddressGate::linkLocked(const std::string& address, Clock::time_point now, int count)
{
    if (!lastLink_.empty() && address == lastLink_ && now - lastLinkAt_ < kRepeatQuiet)
        return Route::Drop;
    if (!links_.allow(now, count))
        return Route::Drop;
    lastLink_ = address;
    lastLinkAt_ = now;
    return Route::Link;
}

} // namespace zk
