#include "foundation/ShownNames.h"

#include "foundation/NameLikeness.h"
#include "foundation/StrangerText.h"

#include <algorithm>

namespace zk {
namespace {

constexpr int kOwnSession = 0;
constexpr std::string_view kCut = "\u2026";
// What a name writes out when it imitates a mark or a number, as its
// likeness has it (folded and mapped to prototypes).
constexpr std::string_view kSpelledMark = "<u+";
constexpr std::string_view kSpelledNumber = "(#";

// The shown name within about kMaxNameBytes, cut after a whole character.
std::string cutName(const std::string& shown, bool* cut)
{
    *cut = shown.size() > ShownNames::kMaxNameBytes;
    if (!*cut)
        return shown;
    std::size_t end = ShownNames::kMaxNameBytes - kCut.size();
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80)
        --end;
    // What the cut parts from its sequence (a joiner, a flag's tags) now
    // shows as marks.
    return shownName(shown.substr(0, end)) + std::string(kCut);
}

std::string withNumber(const std::string& shown, int number)
{
    const std::string mark = "(#" + std::to_string(number) + ")";
    return shown.empty() ? mark : shown + " " + mark;
}

} // namespace

ShownNames::Entry ShownNames::entryOf(std::string name, int userId)
{
    Entry entry;
    bool cut = false;
    entry.shown = cutName(shownName(name), &cut);
    entry.likeness = nameLikeness(name);
    if (const std::shared_ptr<const NameDrawing> drawing = nameDrawing())
        entry.pictures = std::make_shared<const NamePictures>(drawing->pictures(entry.shown));
    entry.alwaysNumbered = cut || entry.shown.empty() || nameMixesScripts(name) ||
                           entry.likeness.find(kSpelledMark) != std::string::npos ||
                           entry.likeness.find(kSpelledNumber) != std::string::npos;
    entry.name = std::move(name);
    entry.userId = userId;
    return entry;
}

std::string ShownNames::shownAmong(const std::vector<Numbered>& place, int number, std::string_view name)
{
    const auto present = std::find_if(place.begin(), place.end(), [&](const Numbered& other) {
        return other.number == number && other.entry->name == name;
    });
    // Asked of a name no longer (or not yet) present: as if it were.
    const Entry asked = present != place.end() ? Entry{} : entryOf(std::string(name), 0);
    const Entry& entry = present != place.end() ? *present->entry : asked;
    if (number == 0)
        return entry.shown;
    const auto drawnAlike = [](const Entry& a, const Entry& b) {
        return a.pictures && b.pictures && NameDrawing::alike(*a.pictures, *b.pictures);
    };
    const bool alike = std::any_of(place.begin(), place.end(), [&](const Numbered& other) {
        return other.number != number && (other.entry->likeness == entry.likeness || drawnAlike(*other.entry, entry));
    });
    return alike || entry.alwaysNumbered ? withNumber(entry.shown, number) : entry.shown;
}

std::vector<ShownNames::Numbered> ShownNames::worldLocked() const
{
    std::vector<Numbered> place;
    place.reserve(world_.size());
    for (const auto& [session, entry] : world_)
        place.push_back({session, &entry});
    return place;
}

std::vector<ShownNames::Numbered> ShownNames::universeLocked() const
{
    // Each person once, by user id: a friend in the world is one person.
    std::vector<Numbered> place;
    for (const auto& [userId, entry] : friends_)
        place.push_back({userId, &entry});
    for (const auto& present : world_) {
        const Entry& entry = present.second;
        const int userId = present.first == kOwnSession ? ownUserId_ : entry.userId;
        const bool known = std::any_of(place.begin(), place.end(), [&](const Numbered& other) {
            return other.number == userId && other.entry->name == entry.name;
        });
        if (userId != 0 && !known)
            place.push_back({userId, &entry});
    }
    return place;
}

void ShownNames::setOwnName(int userId, std::string name)
{
    {
        std::lock_guard lock(mutex_);
        ownUserId_ = userId;
        world_.insert_or_assign(kOwnSession, entryOf(std::move(name), userId));
    }
    changed();
}

void ShownNames::enterWorld(int session, int userId, std::string name)
{
    // The user's own place is not for the network to take.
    if (session == kOwnSession)
        return;
    Entry entry = entryOf(std::move(name), userId);
    {
        std::lock_guard lock(mutex_);
        world_.insert_or_assign(session, std::move(entry));
    }
    changed();
}

void ShownNames::leaveWorld(int session)
{
    if (session == kOwnSession)
        return;
    {
        std::lock_guard lock(mutex_);
        if (world_.erase(session) == 0)
            return;
    }
    changed();
}

void ShownNames::clearWorld()
{
    {
        std::lock_guard lock(mutex_);
        for (auto it = world_.begin(); it != world_.end();)
            it = it->first == kOwnSession ? std::next(it) : world_.erase(it);
    }
    changed();
}

void ShownNames::setFriend(int userId, std::string name)
{
    Entry entry = entryOf(std::move(name), userId);
    {
        std::lock_guard lock(mutex_);
        const auto known = friends_.find(userId);
        if (known != friends_.end() && known->second.name == entry.name)
            return;
        friends_.insert_or_assign(userId, std::move(entry));
    }
    changed();
}

std::string ShownNames::inWorld(int session, std::string_view name) const
{
    std::lock_guard lock(mutex_);
    return shownAmong(worldLocked(), session, name);
}

std::string ShownNames::inFriends(int userId, std::string_view name) const
{
    std::lock_guard lock(mutex_);
    std::vector<Numbered> place;
    for (const auto& [id, entry] : friends_)
        place.push_back({id, &entry});
    return shownAmong(place, userId, name);
}

std::string ShownNames::inUniverse(int userId, std::string_view name) const
{
    std::lock_guard lock(mutex_);
    const std::vector<Numbered> place = universeLocked();
    if (userId == 0) {
        const auto named = [&](const Numbered& known) { return known.entry->name == name; };
        if (std::count_if(place.begin(), place.end(), named) == 1)
            userId = std::find_if(place.begin(), place.end(), named)->number;
    }
    return shownAmong(place, userId, name);
}

std::unique_ptr<ShownNames::Listening> ShownNames::listen(std::function<void()> changed)
{
    std::lock_guard lock(listenersMutex_);
    const int id = nextListener_++;
    listeners_.push_back({id, std::move(changed)});
    return std::make_unique<Listening>(*this, id);
}

void ShownNames::stopListening(int id)
{
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [id](const Listener& listener) { return listener.id == id; }),
                     listeners_.end());
}

void ShownNames::changed()
{
    // Held while they run, so that a listener that stops listening is
    // never called afterwards.
    std::lock_guard lock(listenersMutex_);
    for (const Listener& listener : listeners_)
        listener.changed();
}

} // namespace zk
