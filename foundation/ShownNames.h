#pragma once
// How another user's name shows, decided in one place for the chat, the
// lists, the labels over avatars and the request windows, so that they
// never disagree and two different names never show alike.
//
// It holds the names shown in each place: the people in the current world
// (numbered by their session, the user himself among them without one) and
// the friend list (numbered by user id). A name shows as zk::shownName
// shows it (what draws nothing as a mark), cut near kMaxNameBytes, and with
// the user's number after it ("alice (#12)") when
//   - another name in the same place looks alike (zk::nameLikeness) or
//     draws alike in the client's fonts (zk::NameDrawing::alike), which
//     shows every one of them with its number;
//   - its letters mix scripts (zk::nameMixesScripts), so that a look-alike
//     of someone absent stands out too;
//   - it writes out a mark or a number itself ("<U+", "(#"), or is empty,
//     or was cut.
// Names are kept as sent; the answers take the name as sent too.
//
// Threads: any; one lock. Listeners run on the thread that made the
// change, after it, outside the lock; they may ask for names but not
// listen or stop listening.

#include "foundation/NameDrawing.h"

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
    // The name of the world's session `session` (0: the user himself).
    std::string inWorld(int session, std::string_view name) const;
    // A friend list row.
    std::string inFriends(int userId, std::string_view name) const;
    // A name that shows on its own (a join request, an invitation, an
    // object's owner), as the friend list and the world's people hold it:
    // numbered by user id. With no user id (0), that of the one known
    // person with exactly this name, if any.
    std::string inUniverse(int userId, std::string_view name) const;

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
        std::string likeness;
        // The shown name in the client's fonts (zk::nameDrawing), if any.
        std::shared_ptr<const NamePictures> pictures;
        bool alwaysNumbered = false;
    };
    using Place = std::map<int, Entry>;
    // An entry and the number it shows with in the place asked about.
    struct Numbered {
        int number = 0;
        const Entry* entry = nullptr;
    };
    struct Listener {
        int id = 0;
        std::function<void()> changed;
    };

    static Entry entryOf(std::string name, int userId);
    // How `name`, numbered `number` (0: never numbered), shows among the
    // entries of a place.
    static std::string shownAmong(const std::vector<Numbered>& place, int number, std::string_view name);
    std::vector<Numbered> worldLocked() const;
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
