#include "foundation/ShownNames.h"

#include "foundation/Badges.h"
#include "foundation/NameLikeness.h"
#include "foundation/StrangerText.h"

#include <glib.h>

#include <algorithm>

namespace zk {
namespace {

constexpr int kOwnSession = 0;
constexpr std::string_view kCut = "\u2026";
constexpr std::string_view kUserNumber = "(#";
constexpr std::string_view kSessionNumber = "(session ";
// What a name may write out to imitate a mark or a number.
constexpr std::string_view kSpelled[] = {"<U+", kUserNumber, kSessionNumber};

// The name as it shows within about kMaxNameBytes: the longest start of
// the name whose shown form, with the cut mark, fits. The start is shown
// whole (not a shown form cut again), so what the cut parts from its
// sequence (a joiner, a flag's tags) shows as marks and no badge is ever
// split.
std::string cutName(std::string_view name, bool* cut)
{
    std::string shown = shownName(name);
    *cut = shown.size() > ShownNames::kMaxNameBytes;
    if (!*cut)
        return shown;
    const std::string mark = badge(kCut);
    const std::size_t room = ShownNames::kMaxNameBytes - mark.size();
    // The most characters whose shown form fits, found by halves: none
    // fit at first, all are too many.
    const std::string valid = validUtf8(name);
    std::vector<std::size_t> ends{0};
    for (const char* at = valid.c_str(); *at;) {
        at = g_utf8_next_char(at);
        ends.push_back(static_cast<std::size_t>(at - valid.c_str()));
    }
    std::size_t fits = 0, tooMany = ends.size() - 1;
    std::string best;
    while (tooMany - fits > 1) {
        const std::size_t middle = fits + (tooMany - fits) / 2;
        std::string tried = shownName(std::string_view(valid).substr(0, ends[middle]));
        if (tried.size() <= room) {
            fits = middle;
            best = std::move(tried);
        } else {
            tooMany = middle;
        }
    }
    return best + mark;
}

} // namespace

std::string ShownNames::withNumber(const std::string& shown, Number number)
{
    // A user id and a session are counted apart, so one figure may be a
    // user's id in one place and someone else's session in another: the
    // session's form spells out what it is, and never reads as a user id.
    const std::string mark = number.session ? badge(std::string(kSessionNumber) + std::to_string(number.value) + ")")
                                            : userNumber(number.value);
    return shown.empty() ? mark : shown + " " + mark;
}

std::string ShownNames::userNumber(int userId)
{
    return badge(std::string(kUserNumber) + std::to_string(userId) + ")");
}

ShownNames::Entry ShownNames::entryOf(std::string name, int userId)
{
    Entry entry;
    bool cut = false;
    entry.shown = cutName(name, &cut);
    entry.keys = nameKeys(name);
    if (const std::shared_ptr<const NameDrawing> drawing = nameDrawing())
        entry.pictures = std::make_shared<const NamePictures>(drawing->pictures(plainShown(entry.shown)));
    entry.alwaysNumbered = cut || entry.shown.empty() || nameMixesScripts(name) || nameChangesUnderNfkc(name) ||
                           nameLooksLatinInAnotherScript(name) ||
                           std::any_of(std::begin(kSpelled), std::end(kSpelled),
                                       [&](std::string_view spelled) { return nameSpells(name, spelled); });
    entry.name = std::move(name);
    entry.userId = userId;
    return entry;
}

bool ShownNames::alike(const Entry& a, const Entry& b)
{
    return keysAlike(a.keys, b.keys) || (a.pictures && b.pictures && NameDrawing::alike(*a.pictures, *b.pictures));
}

std::string ShownNames::shownAmong(const std::vector<Numbered>& place, Number number, std::string_view name)
{
    const auto present = std::find_if(place.begin(), place.end(), [&](const Numbered& other) {
        return other.number == number && other.entry->name == name;
    });
    // Asked of a name no longer (or not yet) present: as if it were.
    const Entry asked = present != place.end() ? Entry{} : entryOf(std::string(name), 0);
    const Entry& entry = present != place.end() ? *present->entry : asked;
    if (number.value == 0)
        return entry.shown;
    // Someone with the same number is the same person (one user in two
    // sessions), not his own look-alike. So is a friend and someone in the
    // world by exactly his name whose user id the world does not give:
    // nothing tells them apart, and the world's names are compared with the
    // friends' only to show the look-alikes of a friend.
    const bool askedIsFriend = std::any_of(
        place.begin(), place.end(), [&](const Numbered& other) { return other.friendEntry && other.number == number; });
    const auto samePerson = [&](const Numbered& other) {
        const bool friendAndSession = (other.friendEntry && number.session) || (askedIsFriend && other.number.session);
        return other.number == number || (friendAndSession && other.entry->name == entry.name);
    };
    const bool alikeAnother = std::any_of(place.begin(), place.end(), [&](const Numbered& other) {
        return !samePerson(other) && alike(*other.entry, entry);
    });
    return alikeAnother || entry.alwaysNumbered ? withNumber(entry.shown, number) : entry.shown;
}

ShownNames::Number ShownNames::numberInWorld(int session, const Entry& entry)
{
    if (session == kOwnSession)
        return {};
    return entry.userId != 0 ? Number{entry.userId, false} : Number{session, true};
}

std::vector<ShownNames::Numbered> ShownNames::worldLocked() const
{
    std::vector<Numbered> place;
    place.reserve(world_.size());
    for (const auto& [session, entry] : world_)
        place.push_back({numberInWorld(session, entry), &entry});
    return place;
}

std::vector<ShownNames::Numbered> ShownNames::everyoneLocked() const
{
    // A friend in the world under his user id is one person with his world
    // entry: the numbers match, so the two are never compared.
    std::vector<Numbered> place = worldLocked();
    place.reserve(place.size() + friends_.size());
    for (const auto& [userId, entry] : friends_)
        place.push_back({{userId, false}, &entry, true});
    return place;
}

std::vector<ShownNames::Numbered> ShownNames::universeLocked() const
{
    // Each person once, by user id: a friend in the world is one person.
    std::vector<Numbered> place;
    for (const auto& [userId, entry] : friends_)
        place.push_back({{userId, false}, &entry, true});
    for (const auto& present : world_) {
        const Entry& entry = present.second;
        const Number number{present.first == kOwnSession ? ownUserId_ : entry.userId, false};
        const bool known = std::any_of(place.begin(), place.end(), [&](const Numbered& other) {
            return other.number == number && other.entry->name == entry.name;
        });
        if (number.value != 0 && !known)
            place.push_back({number, &entry});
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
    // Numbered as the one present in that session, if the name is his;
    // a name the session no longer holds by its session.
    const auto present = world_.find(session);
    const Number number = present != world_.end() && present->second.name == name
                              ? numberInWorld(session, present->second)
                              : Number{session, true};
    return shownAmong(everyoneLocked(), session == kOwnSession ? Number{} : number, name);
}

std::string ShownNames::inFriends(int userId, std::string_view name) const
{
    std::lock_guard lock(mutex_);
    return shownAmong(everyoneLocked(), {userId, false}, name);
}

std::string ShownNames::inUniverse(int userId, std::string_view name) const
{
    std::lock_guard lock(mutex_);
    const std::vector<Numbered> place = universeLocked();
    if (userId == 0) {
        const auto named = [&](const Numbered& known) { return known.entry->name == name; };
        if (std::count_if(place.begin(), place.end(), named) == 1)
            userId = std::find_if(place.begin(), place.end(), named)->number.value;
    }
    return shownAmong(place, {userId, false}, name);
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
