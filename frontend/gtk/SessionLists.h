#pragma once
// The rows of the three lists of the main window as the session reports
// them: worlds (arrival order, never removed), friends, and the users of
// the current world (people before bots, then by name regardless of case).
// Plain data; main thread.

#include <string>
#include <vector>

namespace zkfrontend {

struct WorldRow {
    std::string name;
    int users = 0;
    unsigned char state = 0; // 0 online
};

struct FriendRow {
    std::string name;
    bool online = false;
    int userId = 0;
    int friendId = 0;
};

struct UserRow {
    std::string name;
    int session = 0;
    int userId = 0;
};

class SessionLists {
public:
    void updateWorld(const std::string& name, int users, unsigned char state);
    void updateFriend(const std::string& name, int online, int id);
    void addUser(int session, int userId, const std::string& name);
    void removeUser(int session);
    void clearUsers() { users_.clear(); }

    const std::vector<WorldRow>& worlds() const { return worlds_; }
    const std::vector<FriendRow>& friends() const { return friends_; }
    const std::vector<UserRow>& users() const { return users_; }

    // Bots' names begin with '['; people sort before them.
    static bool userBefore(const UserRow& a, const UserRow& b);

private:
    std::vector<WorldRow> worlds_;
    std::vector<FriendRow> friends_;
    std::vector<UserRow> users_;
};

// A run of a chat line that is a web address.
struct ChatLink {
    size_t begin = 0; // byte offsets into the line
    size_t end = 0;
    std::string url;   // what a click opens
    std::string shown; // what the chat shows in the run's place
};
// The addresses in a chat line: runs from "http://", "https://" or "www."
// to the next blank ("www." gets "http://" in front). Only a plain address
// is a link (zk::browserAddress: no invisible or look-alike characters);
// its host shows and opens in its ASCII (punycode) form.
std::vector<ChatLink> findChatLinks(const std::string& line);
// The line as the chat shows it: each link's run replaced by its shown
// form, the links' offsets moved to match.
std::string shownChatLine(const std::string& line, std::vector<ChatLink>& links);

} // namespace zkfrontend
