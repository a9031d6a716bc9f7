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
// kMaxNameBytes, and with the user's number after it when
//   - another person's name in the same place looks alike
//     (zk::keysAlike) or draws alike in the client's fonts
//     (zk::NameDrawing::alike), which shows every one of them with its
//     number;
//   - it may pass for someone absent: its letters mix scripts
//     (zk::nameMixesScripts), it holds compatibility forms of letters
//     (zk::nameHoldsCompatibilityForms), or it is written wholly in another
//     script's look-alikes of Latin letters
//     (zk::nameLooksLatinInAnotherScript);
//   - it is, or looks like, a sender the client writes its own lines
//     under ("World", "System", "Error", "Warning": the same keys, or
//     drawn within 100 pixels of one);
//   - it writes out a mark or a number itself ("<U+", "(#", "(session "),
//     or is empty, or was cut.
// A number means one thing wherever it shows: the user id where the
// universe gives one ("alice (#12)": the friend list, the request windows,
// an object's owner, and the world's people whose user id the world
// reports), and the session where it does not ("alice (session 7)"). So
// one user in two sessions is one person, shown with one number, and the
// same number never stands beside two people's names.
// Names are kept as sent; the answers take the name as sent too.
//
// Threads: any; one lock. Listeners run on the thread that made the
// change, after it, outside the lock; they may ask for names but not
// listen or stop listening.

#include "foundation/NameDrawing.h"
#include "foundation/NameLikeness.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

class ShownNames {
public:
    // A shown name longer than this is cut (at a character; a piece of a
    // sequence the cut leaves shows as marks) and ends with "…" and the
    // number. Labels over avatars hold 256 bytes.
    static constexpr std::size_t kMaxNameBytes = 160;

    ShownNames() = default;
    ShownNames(const ShownNames&) = delete;
    ShownNames& operator=(const ShownNames&) = delete;

    // --- what each place holds ---------------------------------------------
    // The user himself: in every world he enters, never numbered.
    void setOwnName(int userId, std::string name);
    // Someone entered the current world (again: the entry is replaced).
    void enterWorld(int session, int userId, std::string name);
    void leaveWorld(int session);
    // A new world: nobody but the user is in it.
    void clearWorld();
    void setFriend(int userId, std::string name);

    // --- how a name shows ---------------------------------------------------
    // The name of the world's session `session` (0: the user himself),
    // numbered by the user id the world gave for it, or else by session.
    std::string inWorld(int session, std::string_view name) const;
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

    // --- listeners ----------------------------------------------------------
    // Told after every change of what the places hold (a shown name may
    // have changed). Listening ends when the handle goes.
    class Listening;
    [[nodiscard]] std::unique_ptr<Listening> listen(std::function<void()> changed);

private:
    struct Entry {
        std::string name; // as sent
        int userId = 0;
        std::string shown; // without the number
        NameKeys keys;
        // The shown name in the client's fonts (zk::nameDrawing), if any.
        std::shared_ptr<const NamePictures> pictures;
        bool alwaysNumbered = false;
    };
    using Place = std::map<int, Entry>;
    // Whom a number stands for: a user id, or a world's session where no
    // user id is known. 0: shown without one (the user himself).
    struct Number {
        int value = 0;
        bool session = false;
        bool operator==(const Number&) const = default;
    };
    // An entry and the number it shows with in the place asked about.
    struct Numbered {
        Number number;
        const Entry* entry = nullptr;
        bool friendEntry = false; // from the friend list
    };
    struct Listener {
        int id = 0;
        std::function<void()> changed;
    };

    static Entry entryOf(std::string name, int userId);
    // Whether two names look alike: the one place that decides it.
    static bool alike(const Entry& a, const Entry& b);
    static Number numberInWorld(int session, const Entry& entry);
    static std::string withNumber(const std::string& shown, Number number);
    // How `name`, numbered `number`, shows among the entries of a place.
    static std::string shownAmong(const std::vector<Numbered>& place, Number number, std::string_view name);
    std::vector<Numbered> worldLocked() const;
    // The world's people and the friends, present or not: the names a
    // name in the world or in the friend list may be taken for.
    std::vector<Numbered> everyoneLocked() const;
    std::vector<Numbered> universeLocked() const;
    void changed();
    friend class Listening;
    void stopListening(int id);

    mutable std::mutex mutex_;
    Place world_;   // by session; the user at 0
    Place friends_; // by user id
    int ownUserId_ = 0;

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
