#include "world/AddressGate.h"

#include "foundation/Log.h"
#include "foundation/WebAddress.h"
#include "foundation/names/StrangerText.h"

namespace zk {
namespace {

// The runs of text that may show as links, appended to key,
// blank-separated; returns how many.
int chatLinkRuns(std::string_view text, std::string& key)
{
    const std::vector<TextRun> runs = chatAddressRuns(text);
    for (const TextRun& run : runs) {
        if (!key.empty())
            key += ' ';
        key.append(text, run.begin, run.end - run.begin);
    }
    return static_cast<int>(runs.size());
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

bool AddressGate::toChatLine(std::string_view, std::string_view text, Clock::time_point now)
{
    // Counted in the line as the chat will show it: a mark the chat drops
    // may make a link of what is none as received. A sender's name is
    // never a link.
    std::string key;
    const int runs = chatLinkRuns(oneLineText(text), key);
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
