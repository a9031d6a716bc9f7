#pragma once
// Where an address from the world may go, for a whole universe session:
// to the desktop's browser when the user's own click on an object or the
// world server asks, at a limited rate that every world the session enters
// shares (re-entering a world gives no openings back); otherwise into the
// chat as a link the user may follow, at a limited rate too and without
// showing the same link again at once (an object's timer may offer one
// every frame); beyond that, nowhere. The caller has already made the
// address plain (zk::browserAddress) and does what the route says.
// Chat lines from objects, users and the world server draw on the same
// links: past the limit such a line shows as plain text.
//
// Threads: any (object actions also run on loader threads); one lock.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "world/UrlOpenLimit.h"

namespace zk {

class AddressGate {
public:
    using Clock = UrlOpenLimit::Clock;
    using Now = std::function<Clock::time_point()>;
    enum class Route { Open, Link, Drop };

    // Links shown at once, and the time that gives one more back.
    static constexpr int kLinkBurst = 3;
    static constexpr std::chrono::seconds kLinkInterval{5};
    // The link shown last is not shown again within this time.
    static constexpr std::chrono::seconds kRepeatQuiet{60};

    // now: the clock the routes without a time read (tests give their own).
    explicit AddressGate(Now now = Clock::now) : now_(std::move(now)) {}

    Clock::time_point now() const { return now_(); }
    // An address a click or the world server asks to open: Open within the
    // browser's rate, else as toLink.
    Route toOpen(const std::string& address, Clock::time_point now);
    // An address only offered: Link within the links' rate unless it is the
    // link shown last and that was recent, else Drop.
    Route toLink(const std::string& address, Clock::time_point now);
    // Whether the addresses in a chat line's text (a sender's name is never
    // a link) may show as links: true only when it has some and every one
    // passes as toLink would, the line counting as one link for the repeat
    // rule; false also for a line without any. The addresses are those of
    // the line's text as the chat shows it (zk::oneLineText), whatever text
    // is given.
    bool toChatLine(std::string_view name, std::string_view text, Clock::time_point now);

private:
    Route linkLocked(const std::string& address, Clock::time_point now, int count = 1);

    Now now_;
    std::mutex mutex_;
    UrlOpenLimit opens_;
    UrlOpenLimit links_{kLinkBurst, kLinkInterval};
    std::string lastLink_;
    Clock::time_point lastLinkAt_{};
};

} // namespace zk
