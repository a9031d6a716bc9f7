#include "foundation/ShownNames.h"

#include "foundation/NameLikeness.h"
#include "foundation/StrangerText.h"

#include <algorithm>
#include <mutex>

namespace zk {
namespace {

constexpr int kOwnSession = 0;
constexpr std::string_view kCut = "\u2026";
constexpr std::string_view kUserNumber = "(#";
constexpr std::string_view kSessionNumber = "(session ";
// The number of someone whose user id nobody gave (an answer to a request
// the client does not know): numbered by the same rule, with "(#?)".
constexpr int kUnknownUser = -1;
constexpr std::string_view kUnknownNumber = "(#?)";
// What a name may write out to imitate a mark or a number.
constexpr std::string_view kSpelled[] = {"<U+", kUserNumber, kSessionNumber};

// The names the client writes its own chat lines under (the world's
// welcome, the client's errors and warnings): a person may not take them.
constexpr std::string_view kReservedSenders[] = {"World", "System", "Error", "Warning"};
// A reader takes a name drawn this close to a sender the client writes
// under for that sender: far more than two names alike (the sender stands
// where no person's name is looked at twice).
constexpr int kReservedPixels = 100;

struct ReservedSender {
    NameKeys keys;
    NamePictures pictures;
};

// The reserved senders' keys and pictures in `drawing`'s fonts (none
// without a judge), drawn once for each judge.
std::shared_ptr<const std::vector<ReservedSender>> reservedSenders(const std::shared_ptr<const NameDrawing>& drawing)
{
    static std::mutex mutex;
    static std::weak_ptr<const NameDrawing> drawnBy;
    static std::shared_ptr<const std::vector<ReservedSender>> drawn;
    std::lock_guard lock(mutex);
    if (!drawn || drawnBy.lock() != drawing) {
        auto senders = std::make_shared<std::vector<ReservedSender>>();
        for (const std::string_view sender : kReservedSenders)
            senders->push_back({nameKeys(sender), drawing ? drawing->pictures(sender) : NamePictures{}});
        drawn = std::move(senders);
        drawnBy = drawing;
    }
    return drawn;
}

// Whether the name is, or looks like, a sender the client writes under.
bool looksReserved(const NameKeys& keys, const NamePictures* pictures,
                   const std::shared_ptr<const NameDrawing>& drawing)
{
    const auto senders = reservedSenders(drawing);
    return std::any_of(senders->begin(), senders->end(), [&](const ReservedSender& sender) {
        return keysAlike(keys, sender.keys) ||
               (pictures && NameDrawing::alike(*pictures, sender.pictures, kReservedPixels));
    });
}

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

} // namespace

std::string ShownNames::withNumber(const std::string& shown, Number number)
{
    // A user id and a session are counted apart, so one figure may be a
    // user's id in one place and someone else's session in another: the
    // session's form spells out what it is, and never reads as a user id.
    const std::string mark = number.session ? std::string(kSessionNumber) + std::to_string(number.value) + ")"
                             : number.value == kUnknownUser ? std::string(kUnknownNumber)
                                                            : userNumber(number.value);
    return shown.empty() ? mark : shown + " " + mark;
}

std::string ShownNames::userNumber(int userId)
{
    return std::string(kUserNumber) + std::to_string(userId) + ")";
}

ShownNames::Entry ShownNames::entryOf(std::string name, int userId)
{
    Entry entry;
    bool cut = false;
    entry.shown = cutName(shownName(name), &cut);
    entry.keys = nameKeys(name);
    const std::shared_ptr<const NameDrawing> drawing = nameDrawing();
    if (drawing)
        entry.pictures = std::make_shared<const NamePictures>(drawing->pictures(entry.shown));
    entry.alwaysNumbered = cut || entry.shown.empty() || nameMixesScripts(name) || nameHoldsCompatibilityForms(name) ||
                           nameLooksLatinInAnotherScript(name) ||
                           looksReserved(entry.keys, entry.pictures.get(), drawing) ||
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
        else
            userId = kUnknownUser;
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
