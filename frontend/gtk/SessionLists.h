#pragma once
// The rows of the three lists of the main window as the session reports
// them: worlds (arrival order, never removed), friends, and the users of
// the current world (people before bots, then by shown name regardless of
// case). Each row keeps the name it was sent, which every action uses
// (entering a world, joining, inviting), and the name as it shows: a
// world's as zk::shownName shows it, a friend's and a user's as the
// session's zk::ShownNames does (marks for what draws nothing, the number
// of each of two look-alikes), so that two different names never show
// alike and each row acts on its own name. Plain data; main thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ShownNames.h"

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

class SessionLists {
public:
    // The names the friends and the users show as; reshow() after they
    // change. Until set, a book of the lists' own.
    void setShownNames(std::shared_ptr<const zk::ShownNames> names);
    void reshow();

    void updateWorld(const std::string& name, int users, unsigned char state);
    void updateFriend(const std::string& name, int online, int id);
    void addUser(int session, int userId, const std::string& name);
    void removeUser(int session);
    void clearUsers() { users_.clear(); }

    const std::vector<WorldRow>& worlds() const { return worlds_; }
    const std::vector<FriendRow>& friends() const { return friends_; }
    const std::vector<UserRow>& users() const { return users_; }

    // Bots' shown names begin with '['; people sort before them.
    static bool userBefore(const UserRow& a, const UserRow& b);

private:
    std::vector<WorldRow> worlds_;
    std::vector<FriendRow> friends_;
    std::vector<UserRow> users_;
    std::shared_ptr<const zk::ShownNames> names_ = std::make_shared<zk::ShownNames>();
};

} // namespace zkfrontend
