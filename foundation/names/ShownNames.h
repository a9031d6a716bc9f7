#pragma once
// How another user's name shows, decided in one place for the chat, the
// lists, the labels over avatars and the request windows, so that they
// never disagree and two different names never show alike.
//
// It holds the names shown in each place: the people in the current world
// (by session, the user himself among them) and the friend list (by user
// id). The world's names and the friends' are compared with each other, the
// friends' present or not: a stranger in the world may take an absent
// friend's name, and the friend list should show that someone now looks
// like a friend. A name shows as zk::shownName shows it (what draws nothing, and
// blanks that could stretch it into a line of its own, as marks), cut near
// kMaxNameBytes. It shows without the user's number only when it is plain
// as it shows (zk::PlainName: letters of one script with its marks, digits,
// and single separators between them; a rule no font, colour or theme can
// undo, where a symbol, an emoji or a stray mark may draw as nothing against
// some place's background) and none of these holds:
//   - another person's name in the same place looks alike
//     (zk::keysAlike) or draws alike in the client's fonts
//     (zk::NameDrawing::alike), which shows every one of them with its
//     number;
//   - it may pass for someone absent: it is written wholly in another
//     script's look-alikes of Latin letters
//     (zk::nameLooksLatinInAnotherScript);
//   - it is, or looks like, a sender the client writes its own lines
//     under ("World", "System", "Error", "Warning"), as another person's
//     name would: the same keys, or drawn alike one where those senders
//     show (zk::NameDrawing::alikeWhereClientSendersShow: the chat; the
//     lists and labels never show them);
//   - it was cut, here or where it shows (drawn wider than a list row or a
//     label shows a name whole: zk::NameFont::maxWidth, where two long
//     names alike at their ends would show alike).
// A number means one thing wherever it shows: the user id where the
// universe gives one ("alice (#12)": the friend list, the request windows,
// an object's owner, and the world's people whose user id the world
// reports), and the session where it does not ("alice (session 7)"). So
// one user in two sessions is one person, shown with one number, and the
// same number never stands beside two people's names.
// Names are kept as sent; the answers take the name as sent too.
//
// The people of this visit who left still count: their lines stay in the
// chat, so a newcomer alike one of them is numbered as if he were there.
// The last kMaxDeparted of them are kept (as many as the chat keeps lines),
// the oldest forgotten first; a new world keeps those of the last.
//
// A crowd costs what one does: names are found by their keys and pictures
// (zk::NameIndex), each place's shown form is kept, and an arrival judges
// only the newcomer and those who showed without a number and may look like
// him. Listeners are told which sessions and friends show otherwise.
//
// Drawing a name's pictures takes long. After drawApart(), entries are made
// and judged on a thread of the names' own, in the order they were asked
// for, and the listeners told where they ask (the main loop); until his
// entry is made a newcomer shows with his number, which is always safe.
//
// Threads: any; one lock for the places. On the names' thread a newcomer
// is compared with those he may look like before it is taken, and it is
// held only to apply the judgement. How each person in the world shows is
// also posted on a board of its own lock, so that asking how someone
// present shows (the lists and labels, on the main loop) never waits for a
// judgement. Listeners run on the thread that made the change
// (with drawApart, where the names hand back what they judged), after it,
// outside the lock; they may ask for names but not listen or stop
// listening.

#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameIndex.h"
#include "foundation/names/NameInk.h"
#include "foundation/names/NameLikeness.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zk {

class ShownNames {
public:
    // A shown name longer than this is cut (at a character; a piece of a
    // sequence the cut leaves shows as marks) and ends with "…" and the
    // number. Labels over avatars hold 256 bytes.
    static constexpr std::size_t kMaxNameBytes = 160;
    // The people who left that still count, as many as the chat keeps
    // lines (GtkGui::kMaxChatLines): each might have written one of them.
    static constexpr std::size_t kMaxDeparted = 5000;

    ShownNames() = default;
    ~ShownNames();
    ShownNames(const ShownNames&) = delete;
    ShownNames& operator=(const ShownNames&) = delete;

    // --- what each place holds ---------------------------------------------
    // The user himself: in every world he enters, never numbered.
    void setOwnName(int userId, std::string name);
    // Someone entered the current world. Told again of the same person by
    // the same name, nothing changes; someone else in that session replaces
    // the one it held, who counts as gone.
    void enterWorld(int session, int userId, std::string name);
    // Gone from the world; still compared while his lines may be read.
    void leaveWorld(int session);
    // A new world: nobody but the user is in it; those who were count as
    // gone.
    void clearWorld();
    void setFriend(int userId, std::string name);

    // Runs a task on the thread the names' users live on (the main loop),
    // in the order given.
    using Deliver = std::function<void(std::function<void()>)>;
    // From now on entries are made and judged on a thread of the names'
    // own, and the listeners told through `deliver` (none: on that thread).
    // A task handed back that runs after the names went does nothing; they
    // are made and destroyed on the thread `deliver` runs tasks on.
    void drawApart(Deliver deliver = nullptr);
    // Waits until every entry asked for is made and judged (tests,
    // benchmarks); the listeners may not have been told yet.
    void waitSettled();
    // Whether every entry asked for is made.
    bool settled() const;

    // --- how a name shows ---------------------------------------------------
    // The name of the world's session `session` (0: the user himself),
    // numbered by the user id the world gave for it, or else by session.
    std::string inWorld(int session, std::string_view name) const;
    // How the one holding the world's session `session` shows now, as the
    // lists show him; nothing when nobody else holds it (the user himself,
    // at 0, is never the network's to speak for). Never waits on a
    // judgement.
    std::optional<std::string> presentInWorld(int session) const;
    // A friend list row, numbered by user id.
    std::string inFriends(int userId, std::string_view name) const;
    // A name that shows on its own (a join request, an invitation, an
    // object's owner), as the friend list and the world's people hold it:
    // numbered by user id. With no user id (0), that of the one known
    // person with exactly this name; with none known, a name the rules
    // number shows "(#?)" (an answer to a request the client never sent).
    std::string inUniverse(int userId, std::string_view name) const;

    // The form a user id takes beside a name: "(#12)".
    static std::string userNumber(int userId);
    // The form a world's session takes beside a name whose user id the
    // world does not give: "(session 7)".
    static std::string sessionNumber(int session);

    // --- listeners ----------------------------------------------------------
    // Whose shown name changed: world sessions (the user at 0) and friends
    // by user id.
    struct Changes {
        std::vector<int> sessions;
        std::vector<int> friends;
        bool empty() const { return sessions.empty() && friends.empty(); }
    };
    // Told after a change of what the places hold changed how someone
    // shows. Listening ends when the handle goes.
    class Listening;
    [[nodiscard]] std::unique_ptr<Listening> listen(std::function<void(const Changes&)> changed);

private:
    struct Entry {
        std::string name; // as sent
        int userId = 0;
        std::string shown; // without the number
        NameKeys keys;
        // The shown name in the client's fonts (zk::nameDrawing), if any.
        std::shared_ptr<const NamePictures> pictures;
        // Their strips, cut once for every look and filing in the indexes.
        std::shared_ptr<const NameIndex::Cuts> cuts;
        // Their ink by column and row, which tells most pairs apart sooner.
        NameInks inks;
        bool alwaysNumbered = false;
    };
    // Whom a number stands for: a user id, or a world's session where no
    // user id is known. 0: shown without one (the user himself).
    struct Number {
        int value = 0;
        bool session = false;
        bool operator==(const Number&) const = default;
    };
    using Id = NameIndex::Id;
    enum class Where { World, Departed, Friend };
    // Someone in a place, as he shows there.
    struct Person {
        Entry entry; // name and user id at once, the rest once made
        bool made = false;
        Where where = Where::World;
        int key = 0; // the session, or the friend's user id
        Number number;
        bool alikeAnother = false; // someone who counts looks like him
        std::string shown;         // with the number where it shows one
    };
    // Who asks how a name shows: the number it shows with and its name.
    struct Asker {
        Number number;
        std::string_view name;
        bool isFriend = false; // a friend has this number
    };
    struct Listener {
        int id = 0;
        std::function<void(const Changes&)> changed;
    };
    struct Job {
        Id id = 0;
        std::string name;
        int userId = 0;
    };

    static Entry entryOf(std::string name, int userId);
    // Whether two names look alike: the one place that decides it.
    static bool alike(const Entry& a, const Entry& b);
    static Number numberInWorld(int session, const Entry& entry);
    static std::string withNumber(const std::string& shown, Number number);

    // All below with mutex_ held.
    Asker askerOf(const Person& person) const;
    bool samePerson(const Asker& asker, const Person& other) const;
    // Whether someone else who counts, not `asker`, looks like `entry`.
    // When not, and `himself` is given, it holds everyone (the asker
    // himself) who looks like `entry`.
    bool alikeAnotherLocked(const Asker& asker, const Entry& entry, Id self, std::vector<Id>* himself = nullptr) const;
    std::string shownOf(const Person& person) const;
    Id addLocked(Where where, int key, Number number, std::string name, int userId);
    // Those made whom a newcomer's entry looks like, found before the lock
    // is taken (in the index's order): all of them, or those up to one who
    // is surely someone else (complete false).
    // When he surely looks like someone else, also those alone whom he
    // looks like (aloneAlike), as alone_ held them after aloneAdded
    // additions.
    struct Judged {
        std::vector<Id> alike;
        bool complete = true;
        std::optional<std::vector<Id>> aloneAlike;
        std::uint64_t aloneAdded = 0;
    };
    Judged judge(const Entry& entry) const;
    // Whether someone else who counts, among those judged alike `entry`,
    // looks like him; as alikeAnotherLocked.
    bool alikeAmongLocked(const Asker& asker, const Judged& judged, Id self, std::vector<Id>* himself) const;
    // The person's entry made: he is judged (with what judge() found, if
    // given), and those who showed alone and look like him are numbered.
    void madeLocked(Id id, Entry entry, Changes& changes, const Judged* judged = nullptr);
    void judgeLocked(Id id, Changes& changes);
    void departLocked(Id id, Changes& changes);
    // Forgotten: those he alone numbered are judged again.
    void removeLocked(Id id, Changes& changes);
    void reshowLocked(Person& person, Changes& changes);
    // alone_ changed, with indexMutex_ taken.
    void addAloneLocked(Id id, const Entry& entry);
    void removeAloneLocked(Id id, const Entry& entry);
    // The board: how the person holding a session in the world shows now
    // (post), and that he no longer holds it (unpost).
    void postLocked(Id id, const Person& person);
    void unpostLocked(Id id, const Person& person);
    // Makes the entry here or hands it to the names' own thread.
    void make(Id id, std::string name, int userId, Changes& changes, std::unique_lock<std::mutex>& lock);
    void work();
    // Judges entries made on the names' own thread.
    Changes apply(std::vector<std::pair<Id, Entry>>& made);
    void tell(const Changes& changes);
    friend class Listening;
    void stopListening(int id);

    // What the board holds for a session in the world: whose it is, his
    // name as sent and as it shows.
    struct Posted {
        Id id = 0;
        std::string name;
        std::string shown;
    };

    mutable std::mutex mutex_;
    // Taken after mutex_, or alone.
    mutable std::mutex boardMutex_;
    std::unordered_map<int, Posted> board_; // by session
    std::unordered_map<Id, Person> people_;
    std::map<int, Id> world_;   // by session; the user at 0
    std::map<int, Id> friends_; // by user id
    std::deque<Id> departed_;   // oldest first
    // Their strips kept once for both indexes (locked together).
    std::shared_ptr<NameIndex::SharedStrips> strips_ = std::make_shared<NameIndex::SharedStrips>();
    NameIndex everyone_{strips_}; // every made entry
    // everyone_, alone_ and the made entries may also be read under
    // indexMutex_ alone (judge(), on the names' thread, not holding mutex_);
    // they change with both held.
    mutable std::shared_mutex indexMutex_;
    std::unordered_map<Id, std::shared_ptr<const Entry>> madeEntries_;
    std::uint64_t aloneAdded_ = 0; // additions to alone_ so far
    NameIndex alone_{strips_};     // those not alike anyone who counts
    Id nextId_ = 1;
    int ownUserId_ = 0;

    // The names' own thread and what it has to make.
    std::thread worker_;
    std::deque<Job> jobs_;
    std::condition_variable jobsChanged_;
    std::size_t making_ = 0; // jobs taken and not yet judged
    Deliver deliver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool stopping_ = false;

    std::mutex listenersMutex_;
    std::vector<Listener> listeners_;
    int nextListener_ = 1;
};

// Made by listen(); the names must outlive it.
class ShownNames::Listening {
public:
    Listening(ShownNames& names, int id) : names_(names), id_(id) {}
    ~Listening() { names_.stopListening(id_); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

private:
    ShownNames& names_;
    int id_;
};

} // namespace zk
