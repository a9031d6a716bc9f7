#pragma once
// The rows of the three lists of the main window as the session reports
// them: worlds (arrival order, never removed), friends, and the users of
// the current world (people before bots, then by shown name regardless of
// case). Each row keeps the name it was sent, which every action uses
// (entering a world, joining, inviting), and the name as it shows: a
// world's as zk::shownName shows it, a friend's and a user's as the
// session's zk::ShownNames does (marks for what draws nothing, the number
// of each of two look-alikes), so that two different names never show
// alike and each row acts on its own name. The users are kept in order as
// they come and go (each row put in its place), and only the rows whose
// shown name changed are shown again, in their place when they still sort
// there (a newcomer's number dropped once he is judged, mostly); a list
// view follows the steps (takeUserSteps) rather than reloading. Plain data;
// main thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/names/ShownNames.h"

namespace zkfrontend {

struct WorldRow {
    std::string name;  // as sent: what entering uses, and the row's identity
    std::string shown; // as the list shows it
    int users = 0;
    unsigned char state = 0; // 0 online
};

struct FriendRow {
    std::string name; // as sent: the row's identity
    std::string shown;
    bool online = false;
    int userId = 0;
    int friendId = 0;
};

struct UserRow {
    std::string name; // as sent; the session is the row's identity
    std::string shown;
    int session = 0;
    int userId = 0;
};

// One step of the user list: a row put in at `index` (a copy of it), the
// row at `index` shown anew where it is (its new copy), the row at `index`
// taken out, or every row taken out.
struct UserStep {
    enum class Kind { Insert, Change, Remove, Clear } kind = Kind::Clear;
    std::size_t index = 0;
    UserRow row; // Insert's and Change's
};

class SessionLists {
public:
    // The names the friends and the users show as; reshow() after they
    // change. Until set, a book of the lists' own.
    void setShownNames(std::shared_ptr<const zk::ShownNames> names);
    // Every row shown again.
    void reshow();
    // The rows of those whose shown name changed shown again.
    void reshow(const zk::ShownNames::Changes& changes);

    void updateWorld(const std::string& name, int users, unsigned char state);
    void updateFriend(const std::string& name, int online, int id);
    // A session added again replaces its row.
    void addUser(int session, int userId, const std::string& name);
    void removeUser(int session);
    void clearUsers();

    const std::vector<WorldRow>& worlds() const { return worlds_; }
    const std::vector<FriendRow>& friends() const { return friends_; }
    // A copy, in order (the list keeps its rows apart, each moved as one
    // pointer when others come and go).
    std::vector<UserRow> users() const;
    // Counts that grow with each change of the world and friend lists.
    unsigned worldsVersion() const { return worldsVersion_; }
    unsigned friendsVersion() const { return friendsVersion_; }
    // The steps the user list took since last asked, in order.
    std::vector<UserStep> takeUserSteps();

private:
    // A user's row and what it sorts by, worked out once.
    struct UserEntry {
        UserRow row;
        bool bot = false;
        std::string key; // the shown name as it reads, folded
    };
    using Users = std::vector<std::unique_ptr<UserEntry>>;
    static std::unique_ptr<UserEntry> entryOf(UserRow row);
    // Bots' shown names begin with '['; people sort before them; then by
    // shown name regardless of case, then by session.
    static bool entryBefore(const UserEntry& a, const UserEntry& b);

    void insertUser(UserRow row);
    // Whether `entry` (the one at `at` shown anew) sorts where it is.
    bool sortsAt(const UserEntry& entry, Users::const_iterator at) const;
    void eraseUser(int session);
    // Where the session's row is (its shown name known), or users_.end().
    Users::iterator findUser(int session);

    std::vector<WorldRow> worlds_;
    std::vector<FriendRow> friends_;
    Users users_;
    std::map<int, std::string> userShown_; // by session: as its row shows
    std::vector<UserStep> userSteps_;
    unsigned worldsVersion_ = 0;
    unsigned friendsVersion_ = 0;
    std::shared_ptr<const zk::ShownNames> names_ = std::make_shared<zk::ShownNames>();
};

} // namespace zkfrontend
