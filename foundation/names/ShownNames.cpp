#include "foundation/names/ShownNames.h"

#include "foundation/names/Badges.h"
#include "foundation/names/NameLikeness.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/PlainName.h"
#include "foundation/names/StrangerText.h"

#include <glib.h>

#include <algorithm>
#include <mutex>

#include <pthread.h>

namespace zk {
namespace {

constexpr int kOwnSession = 0;
// The names' thread runs beside the main loop at its priority: it only
// runs while a burst of names is pending, and then takes a fair share of a
// busy core, so that a crowd's list fills in seconds (below the main loop,
// at niceness 5, it got a quarter of a core kept busy by frames, and a
// crowd's names took a minute). The main loop never waits for it: how
// those present show is read from the board (see the header).
constexpr std::string_view kUserNumber = "(#";
constexpr std::string_view kSessionNumber = "(session ";
// The number of someone whose user id nobody gave (an answer to a request
// the client does not know): numbered by the same rule, with "(#?)".
constexpr int kUnknownUser = -1;
constexpr std::string_view kUnknownNumber = "(#?)";

// The names the client writes its own chat lines under (the world's
// welcome, the client's errors and warnings): a person may not take them.
constexpr std::string_view kReservedSenders[] = {"World", "System", "Error", "Warning"};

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

// Whether the name is, or looks like, a sender the client writes under: as
// another person's name would, by its keys, or drawn alike where those
// senders show (the chat; the lists and labels never show them).
bool looksReserved(const NameKeys& keys, const NamePictures* pictures,
                   const std::shared_ptr<const NameDrawing>& drawing)
{
    const auto senders = reservedSenders(drawing);
    return std::any_of(senders->begin(), senders->end(), [&](const ReservedSender& sender) {
        return keysAlike(keys, sender.keys) ||
               (pictures && NameDrawing::alikeWhereClientSendersShow(*pictures, sender.pictures));
    });
}

// The name as it shows within about kMaxNameBytes (zk::cutShownName), its
// plain part first (a name that shows nothing plain with its word before
// it).
std::string cutName(std::string_view name, bool* cut)
{
    return cutShownName(
        name, [](const std::string& shown) { return shown.size() <= ShownNames::kMaxNameBytes; }, cut);
}

} // namespace

std::string ShownNames::withNumber(const std::string& shown, Number number)
{
    // A user id and a session are counted apart, so one figure may be a
    // user's id in one place and someone else's session in another: the
    // session's form spells out what it is, and never reads as a user id.
    const std::string mark = number.session                 ? sessionNumber(number.value)
                             : number.value == kUnknownUser ? badge(kUnknownNumber)
                                                            : userNumber(number.value);
    return shown.empty() ? mark : shown + " " + mark;
}

std::string ShownNames::userNumber(int userId)
{
    return badge(std::string(kUserNumber) + std::to_string(userId) + ")");
}

std::string ShownNames::sessionNumber(int session)
{
    return badge(std::string(kSessionNumber) + std::to_string(session) + ")");
}

ShownNames::Entry ShownNames::entryOf(std::string name, int userId)
{
    Entry entry;
    bool cut = false;
    entry.shown = cutName(name, &cut);
    // A name that shows nothing plain shows a word not its own, and is
    // judged with it: numbered beside whoever takes that word as his name.
    const bool nameless = !showsPlain(shownName(name));
    entry.keys = nameKeys(nameless ? std::string(kNamelessName) + name : name);
    const std::shared_ptr<const NameDrawing> drawing = nameDrawing();
    if (drawing) {
        entry.pictures = std::make_shared<const NamePictures>(drawing->pictures(plainShown(entry.shown)));
        entry.inks = inksOf(*entry.pictures);
        entry.cuts = std::make_shared<const NameIndex::Cuts>(NameIndex::cutsOf(*entry.pictures));
        // A name some place shortens shows numbered, as one cut here does.
        if (!drawing->drawnWhole(*entry.pictures))
            cut = true;
    }
    // A plain name as it shows holds no mark, and nothing that could spell a
    // number or a mark ("(#", "<U+"), mix scripts or be a compatibility form.
    entry.alwaysNumbered = cut || nameless || !PlainName::plain(entry.shown) || nameLooksLatinInAnotherScript(name) ||
                           looksReserved(entry.keys, entry.pictures.get(), drawing);
    entry.name = std::move(name);
    entry.userId = userId;
    return entry;
}

bool ShownNames::alike(const Entry& a, const Entry& b)
{
    return keysAlike(a.keys, b.keys) ||
           (a.pictures && b.pictures && picturesAlike(*a.pictures, a.inks, *b.pictures, b.inks));
}

ShownNames::Number ShownNames::numberInWorld(int session, const Entry& entry)
{
    if (session == kOwnSession)
        return {};
    return entry.userId != 0 ? Number{entry.userId, false} : Number{session, true};
}

ShownNames::~ShownNames()
{
    *alive_ = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobsChanged_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

ShownNames::Asker ShownNames::askerOf(const Person& person) const
{
    return {person.number, person.entry.name,
            person.where == Where::Friend || (!person.number.session && friends_.count(person.number.value) > 0)};
}

bool ShownNames::samePerson(const Asker& asker, const Person& other) const
{
    // Someone with the same number is the same person (one user in two
    // sessions), not his own look-alike; a session that someone left and
    // another now holds is not. So is a friend and someone in the world by
    // exactly his name whose user id the world does not give: nothing
    // tells them apart, and the world's names are compared with the
    // friends' only to show the look-alikes of a friend.
    // A line asked of by its session is of whoever held the session by
    // that name, whatever number he shows with.
    const bool sameName = other.entry.name == asker.name;
    if (other.number == asker.number)
        return !asker.number.session || sameName;
    if (asker.number.session && other.where != Where::Friend && other.key == asker.number.value && sameName)
        return true;
    const bool friendAndSession = (other.where == Where::Friend && asker.number.session) ||
                                  (asker.isFriend && other.number.session);
    return friendAndSession && sameName;
}

bool ShownNames::alikeAnotherLocked(const Asker& asker, const Entry& entry, Id self, std::vector<Id>* himself) const
{
    bool found = false;
    everyone_.candidates(entry.keys, entry.pictures.get(), entry.cuts.get(), [&](Id id) {
        if (id == self)
            return true;
        const Person& other = people_.at(id);
        if (!himself) {
            found = !samePerson(asker, other) && alike(other.entry, entry);
        } else if (alike(other.entry, entry)) {
            found = !samePerson(asker, other);
            if (!found)
                himself->push_back(id);
        }
        return !found;
    });
    return found;
}

std::string ShownNames::shownOf(const Person& person) const
{
    if (!person.made) {
        // Until made, as the marks show it, with its number: found when
        // asked, so that a crowd's arrival costs little at once.
        bool cut = false;
        const std::string shown = cutName(person.entry.name, &cut);
        return person.number.value == 0 ? shown : withNumber(shown, person.number);
    }
    if (person.number.value == 0)
        return person.entry.shown;
    return person.alikeAnother || person.entry.alwaysNumbered ? withNumber(person.entry.shown, person.number)
                                                              : person.entry.shown;
}

void ShownNames::reshowLocked(Person& person, Changes& changes)
{
    std::string shown = shownOf(person);
    if (shown == person.shown)
        return;
    person.shown = std::move(shown);
    if (person.where == Where::World) {
        changes.sessions.push_back(person.key);
        const auto present = world_.find(person.key);
        if (present != world_.end())
            postLocked(present->second, person);
    } else if (person.where == Where::Friend) {
        changes.friends.push_back(person.key);
    }
}

void ShownNames::postLocked(Id id, const Person& person)
{
    std::lock_guard lock(boardMutex_);
    Posted& posted = board_[person.key];
    posted.id = id;
    posted.name = person.entry.name;
    posted.shown = person.made ? person.shown : shownOf(person);
}

void ShownNames::unpostLocked(Id id, const Person& person)
{
    std::lock_guard lock(boardMutex_);
    const auto posted = board_.find(person.key);
    if (posted != board_.end() && posted->second.id == id)
        board_.erase(posted);
}

ShownNames::Id ShownNames::addLocked(Where where, int key, Number number, std::string name, int userId)
{
    const Id id = nextId_++;
    Person& person = people_[id];
    person.where = where;
    person.key = key;
    person.number = number;
    person.entry.userId = userId;
    person.entry.name = std::move(name);
    return id;
}

ShownNames::Judged ShownNames::judge(const Entry& entry) const
{
    Judged judged;
    std::shared_lock index(indexMutex_);
    everyone_.candidates(entry.keys, entry.pictures.get(), entry.cuts.get(), [&](Id id) {
        const auto other = madeEntries_.find(id);
        if (other == madeEntries_.end() || !alike(*other->second, entry))
            return true;
        judged.alike.push_back(id);
        // Another user by another name: nobody the newcomer could be, so he
        // looks like someone else (samePerson), and the rest may wait.
        const Entry& them = *other->second;
        const bool someoneElse = them.userId != 0 && them.userId != entry.userId && them.name != entry.name;
        judged.complete = !someoneElse;
        return !someoneElse;
    });
    if (judged.complete)
        return judged;
    // He will show his number: those alone whom he looks like will too.
    judged.aloneAdded = aloneAdded_;
    judged.aloneAlike.emplace();
    alone_.candidates(entry.keys, entry.pictures.get(), entry.cuts.get(), [&](Id id) {
        const auto other = madeEntries_.find(id);
        if (other != madeEntries_.end() && alike(*other->second, entry))
            judged.aloneAlike->push_back(id);
        return true;
    });
    return judged;
}

void ShownNames::addAloneLocked(Id id, const Entry& entry)
{
    std::unique_lock index(indexMutex_);
    alone_.add(id, entry.keys, entry.pictures.get(), entry.cuts.get());
    ++aloneAdded_;
}

void ShownNames::removeAloneLocked(Id id, const Entry& entry)
{
    std::unique_lock index(indexMutex_);
    alone_.remove(id, entry.keys, entry.pictures.get(), entry.cuts.get());
}

bool ShownNames::alikeAmongLocked(const Asker& asker, const Judged& judged, Id self, std::vector<Id>* himself) const
{
    for (const Id id : judged.alike) {
        const auto other = people_.find(id);
        if (id == self || other == people_.end())
            continue; // forgotten meanwhile
        if (!samePerson(asker, other->second))
            return true;
        himself->push_back(id);
    }
    return false;
}

void ShownNames::madeLocked(Id id, Entry entry, Changes& changes, const Judged* judged)
{
    const auto found = people_.find(id);
    if (found == people_.end())
        return; // forgotten meanwhile
    Person& person = found->second;
    person.entry = std::move(entry);
    person.made = true;
    const Asker asker = askerOf(person);
    // Those who showed alone and look like him show their numbers now.
    // When nobody else who counts looks like him (most arrivals), the
    // search for one found everyone alike him: they are the only ones
    // to look at. Otherwise they are looked for among those alone.
    std::vector<Id> alikeHim;
    person.alikeAnother = judged && alikeAmongLocked(asker, *judged, id, &alikeHim);
    // Judged in part and the one who ended it forgotten meanwhile: judged
    // here again.
    if (!judged || (!person.alikeAnother && !judged->complete)) {
        alikeHim.clear();
        person.alikeAnother = alikeAnotherLocked(asker, person.entry, id, &alikeHim);
    }
    std::vector<Id> numbered;
    const auto numberIfAlone = [&](Id otherId) {
        Person& other = people_.at(otherId);
        if (otherId != id && !other.alikeAnother && !samePerson(askerOf(other), person) &&
            alike(other.entry, person.entry)) {
            other.alikeAnother = true;
            numbered.push_back(otherId);
        }
        return true;
    };
    // Those alone he was judged alike before the lock was taken, unless
    // someone became alone meanwhile.
    const bool aloneJudged = judged && judged->aloneAlike && judged->aloneAdded == aloneAdded_;
    if (person.alikeAnother && aloneJudged) {
        for (const Id otherId : *judged->aloneAlike) {
            const auto other = people_.find(otherId);
            if (other == people_.end())
                continue; // forgotten meanwhile
            if (otherId != id && !other->second.alikeAnother && !samePerson(askerOf(other->second), person)) {
                other->second.alikeAnother = true;
                numbered.push_back(otherId);
            }
        }
    } else if (person.alikeAnother)
        alone_.candidates(person.entry.keys, person.entry.pictures.get(), person.entry.cuts.get(), numberIfAlone);
    else
        std::for_each(alikeHim.begin(), alikeHim.end(), numberIfAlone);
    for (const Id otherId : numbered) {
        Person& other = people_.at(otherId);
        removeAloneLocked(otherId, other.entry);
        reshowLocked(other, changes);
    }
    {
        std::unique_lock index(indexMutex_);
        everyone_.add(id, person.entry.keys, person.entry.pictures.get(), person.entry.cuts.get());
        madeEntries_[id] = std::make_shared<const Entry>(person.entry);
    }
    if (!person.alikeAnother)
        addAloneLocked(id, person.entry);
    reshowLocked(person, changes);
}

void ShownNames::judgeLocked(Id id, Changes& changes)
{
    Person& person = people_.at(id);
    if (!person.made)
        return;
    const bool alike = alikeAnotherLocked(askerOf(person), person.entry, id);
    if (alike != person.alikeAnother) {
        if (alike)
            removeAloneLocked(id, person.entry);
        else
            addAloneLocked(id, person.entry);
        person.alikeAnother = alike;
    }
    reshowLocked(person, changes);
}

void ShownNames::removeLocked(Id id, Changes& changes)
{
    const auto found = people_.find(id);
    if (found == people_.end())
        return;
    Person gone = std::move(found->second);
    people_.erase(found);
    if (gone.where == Where::World)
        unpostLocked(id, gone);
    if (!gone.made)
        return;
    {
        std::unique_lock index(indexMutex_);
        everyone_.remove(id, gone.entry.keys, gone.entry.pictures.get(), gone.entry.cuts.get());
        madeEntries_.erase(id);
    }
    if (!gone.alikeAnother)
        removeAloneLocked(id, gone.entry);
    // Those numbered for looking like him may now show alone.
    std::vector<Id> again;
    everyone_.candidates(gone.entry.keys, gone.entry.pictures.get(), gone.entry.cuts.get(), [&](Id otherId) {
        const Person& other = people_.at(otherId);
        if (other.alikeAnother && alike(other.entry, gone.entry))
            again.push_back(otherId);
        return true;
    });
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    for (const Id otherId : again)
        judgeLocked(otherId, changes);
}

void ShownNames::departLocked(Id id, Changes& changes)
{
    Person& person = people_.at(id);
    if (person.where == Where::World)
        unpostLocked(id, person);
    person.where = Where::Departed;
    departed_.push_back(id);
    while (departed_.size() > kMaxDeparted) {
        const Id oldest = departed_.front();
        departed_.pop_front();
        removeLocked(oldest, changes);
    }
}

void ShownNames::make(Id id, std::string name, int userId, Changes& changes, std::unique_lock<std::mutex>& lock)
{
    if (worker_.joinable()) {
        // Woken only when it may wait: a crowd's arrival wakes it once.
        const bool waiting = jobs_.empty();
        jobs_.push_back({id, std::move(name), userId});
        if (waiting)
            jobsChanged_.notify_all();
        return;
    }
    // Drawn without the lock: others may ask meanwhile.
    lock.unlock();
    Entry entry = entryOf(std::move(name), userId);
    lock.lock();
    madeLocked(id, std::move(entry), changes);
}

void ShownNames::drawApart(Deliver deliver)
{
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
    if (!worker_.joinable())
        worker_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "names");
            work();
        });
}

void ShownNames::work()
{
    // Entries a batch at a time, so that a crowd's arrival tells the
    // listeners a few times rather than once for each.
    constexpr std::size_t kBatch = 64;
    std::unique_lock lock(mutex_);
    for (;;) {
        jobsChanged_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        auto made = std::make_unique<std::vector<std::pair<Id, Entry>>>();
        std::vector<Job> batch;
        while (!jobs_.empty() && batch.size() < kBatch) {
            batch.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        making_ += batch.size();
        lock.unlock();
        made->reserve(batch.size());
        for (Job& job : batch)
            made->emplace_back(job.id, entryOf(std::move(job.name), job.userId));
        const Changes changes = apply(*made);
        if (deliver_) {
            deliver_([this, alive = alive_, changes] {
                if (*alive)
                    tell(changes);
            });
        } else {
            tell(changes);
        }
        lock.lock();
    }
}

ShownNames::Changes ShownNames::apply(std::vector<std::pair<Id, Entry>>& made)
{
    // Each entry compared with those it may look like before the lock is
    // taken, and the lock then taken for it alone: the thread that enters a
    // crowd (the main loop) never waits for the comparisons.
    Changes changes;
    for (auto& [id, entry] : made) {
        const Judged judged = judge(entry);
        std::lock_guard lock(mutex_);
        madeLocked(id, std::move(entry), changes, &judged);
        --making_;
    }
    jobsChanged_.notify_all();
    return changes;
}

void ShownNames::waitSettled()
{
    std::unique_lock lock(mutex_);
    jobsChanged_.wait(lock, [this] { return stopping_ || (jobs_.empty() && making_ == 0); });
}

bool ShownNames::settled() const
{
    std::lock_guard lock(mutex_);
    return jobs_.empty() && making_ == 0;
}

void ShownNames::setOwnName(int userId, std::string name)
{
    Changes changes;
    {
        std::unique_lock lock(mutex_);
        ownUserId_ = userId;
        const auto old = world_.find(kOwnSession);
        if (old != world_.end())
            removeLocked(old->second, changes);
        const Id id = addLocked(Where::World, kOwnSession, {}, name, userId);
        world_[kOwnSession] = id;
        postLocked(id, people_.at(id));
        changes.sessions.push_back(kOwnSession);
        make(id, std::move(name), userId, changes, lock);
    }
    tell(changes);
}

void ShownNames::enterWorld(int session, int userId, std::string name)
{
    // The user's own place is not for the network to take.
    if (session == kOwnSession)
        return;
    Changes changes;
    {
        std::unique_lock lock(mutex_);
        const auto old = world_.find(session);
        if (old != world_.end()) {
            // The world tells of the same person again (he came back in
            // range): he shows as he did, not numbered anew until made.
            const Entry& present = people_.at(old->second).entry;
            if (present.name == name && present.userId == userId)
                return;
            departLocked(old->second, changes);
        }
        Entry numbered;
        numbered.userId = userId;
        // Not told yet: whoever shows him (a row, a label) is told of him
        // by the world and asks; his entry made, the listeners are told.
        const Id id = addLocked(Where::World, session, numberInWorld(session, numbered), name, userId);
        world_[session] = id;
        postLocked(id, people_.at(id));
        make(id, std::move(name), userId, changes, lock);
    }
    tell(changes);
}

void ShownNames::leaveWorld(int session)
{
    if (session == kOwnSession)
        return;
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        const auto present = world_.find(session);
        if (present == world_.end())
            return;
        const Id id = present->second;
        world_.erase(present);
        departLocked(id, changes);
    }
    tell(changes);
}

void ShownNames::clearWorld()
{
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        for (auto it = world_.begin(); it != world_.end();) {
            if (it->first == kOwnSession) {
                ++it;
                continue;
            }
            const Id id = it->second;
            it = world_.erase(it);
            departLocked(id, changes);
        }
    }
    tell(changes);
}

void ShownNames::setFriend(int userId, std::string name)
{
    Changes changes;
    {
        std::unique_lock lock(mutex_);
        const auto known = friends_.find(userId);
        if (known != friends_.end()) {
            if (people_.at(known->second).entry.name == name)
                return;
            const Id old = known->second;
            friends_.erase(known);
            removeLocked(old, changes);
        }
        const Id id = addLocked(Where::Friend, userId, {userId, false}, name, userId);
        friends_[userId] = id;
        changes.friends.push_back(userId);
        make(id, std::move(name), userId, changes, lock);
        // Whoever has his number is now, or no longer, a friend: who is the
        // same person as whom changed for them and those like them.
        std::vector<Id> again;
        for (const auto& [otherId, other] : people_) {
            if (other.number != Number{userId, false} || !other.made)
                continue;
            again.push_back(otherId);
            everyone_.candidates(other.entry.keys, other.entry.pictures.get(), other.entry.cuts.get(), [&](Id like) {
                again.push_back(like);
                return true;
            });
        }
        std::sort(again.begin(), again.end());
        again.erase(std::unique(again.begin(), again.end()), again.end());
        for (const Id otherId : again)
            judgeLocked(otherId, changes);
    }
    tell(changes);
}

std::string ShownNames::inWorld(int session, std::string_view name) const
{
    Asker asker{session == kOwnSession ? Number{} : Number{session, true}, name};
    {
        // Numbered as the one present in that session, if the name is his
        // (as posted: no wait for a judgement); a name the session no
        // longer holds by its session.
        std::lock_guard lock(boardMutex_);
        const auto present = board_.find(session);
        if (present != board_.end() && present->second.name == name)
            return present->second.shown;
    }
    // Asked of a name no longer (or not yet) present: as if it were.
    const Entry entry = entryOf(std::string(name), 0);
    if (asker.number.value == 0)
        return entry.shown;
    std::lock_guard lock(mutex_);
    return alikeAnotherLocked(asker, entry, 0) || entry.alwaysNumbered ? withNumber(entry.shown, asker.number)
                                                                       : entry.shown;
}

std::optional<std::string> ShownNames::presentInWorld(int session) const
{
    if (session == kOwnSession)
        return std::nullopt;
    std::lock_guard lock(boardMutex_);
    const auto present = board_.find(session);
    if (present == board_.end())
        return std::nullopt;
    return present->second.shown;
}

std::string ShownNames::inFriends(int userId, std::string_view name) const
{
    Asker asker{{userId, false}, name, true};
    {
        std::lock_guard lock(mutex_);
        const auto known = friends_.find(userId);
        if (known != friends_.end()) {
            const Person& person = people_.at(known->second);
            if (person.entry.name == name)
                return person.made ? person.shown : shownOf(person);
        }
    }
    const Entry entry = entryOf(std::string(name), 0);
    if (userId == 0)
        return entry.shown;
    std::lock_guard lock(mutex_);
    return alikeAnotherLocked(asker, entry, 0) || entry.alwaysNumbered ? withNumber(entry.shown, asker.number)
                                                                       : entry.shown;
}

std::string ShownNames::inUniverse(int userId, std::string_view name) const
{
    const Entry entry = entryOf(std::string(name), 0);
    std::lock_guard lock(mutex_);
    // Each person by user id: the friends, and the people of this visit
    // whose user id is known (the user by his own).
    const auto userIdOf = [&](const Person& person) {
        return person.where == Where::World && person.key == kOwnSession ? ownUserId_ : person.entry.userId;
    };
    if (userId == 0) {
        // The one known person with exactly this name, if any.
        int only = 0;
        int count = 0;
        for (const auto& [id, person] : people_) {
            const int known = userIdOf(person);
            if (known != 0 && person.entry.name == name && known != only) {
                only = known;
                ++count;
            }
        }
        // An answer to a request of no known person: numbered by the same
        // rules, with no figure to show.
        userId = count == 1 ? only : kUnknownUser;
    }
    bool alikeAnother = false;
    everyone_.candidates(entry.keys, entry.pictures.get(), entry.cuts.get(), [&](Id id) {
        const Person& other = people_.at(id);
        const int known = userIdOf(other);
        alikeAnother = known != 0 && known != userId && alike(other.entry, entry);
        return !alikeAnother;
    });
    return alikeAnother || entry.alwaysNumbered ? withNumber(entry.shown, {userId, false}) : entry.shown;
}

std::unique_ptr<ShownNames::Listening> ShownNames::listen(std::function<void(const Changes&)> changed)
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

void ShownNames::tell(const Changes& changes)
{
    if (changes.empty())
        return;
    // Held while they run, so that a listener that stops listening is
    // never called afterwards.
    std::lock_guard lock(listenersMutex_);
    for (const Listener& listener : listeners_)
        listener.changed(changes);
}

} // namespace zk
