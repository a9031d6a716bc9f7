#include "frontend/gtk/SessionLists.h"

#include "foundation/Badges.h"
#include "foundation/StrangerText.h"
#include "foundation/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace zkfrontend {
namespace {

std::string folded(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

void SessionLists::updateWorld(const std::string& name, int users, unsigned char state)
{
    bool matched = false;
    for (WorldRow& row : worlds_) {
        if (row.name == name) {
            row.users = users;
            row.state = state;
            matched = true;
        }
    }
    if (!matched)
        worlds_.push_back({name, zk::shownName(name), users, state});
}

void SessionLists::updateFriend(const std::string& name, int online, int id)
{
    const bool isOnline = (online & 0xFF) != 0;
    bool matched = false;
    for (FriendRow& row : friends_) {
        if (row.name == name) {
            row.online = isOnline;
            matched = true;
        }
    }
    if (!matched)
        friends_.push_back({name, names_->inFriends(id, name), isOnline, id, id});
}

bool SessionLists::userBefore(const UserRow& a, const UserRow& b)
{
    // By what the rows read, badges as their text.
    const std::string aShown = zk::plainShown(a.shown);
    const std::string bShown = zk::plainShown(b.shown);
    const bool aBot = !aShown.empty() && aShown[0] == '[';
    const bool bBot = !bShown.empty() && bShown[0] == '[';
    if (aBot != bBot)
        return !aBot;
    return folded(aShown) < folded(bShown);
}

void SessionLists::addUser(int session, int userId, const std::string& name)
{
    users_.push_back({name, names_->inWorld(session, name), session, userId});
    std::stable_sort(users_.begin(), users_.end(), userBefore);
}

void SessionLists::setShownNames(std::shared_ptr<const zk::ShownNames> names)
{
    if (names)
        names_ = std::move(names);
    reshow();
}

void SessionLists::reshow()
{
    for (FriendRow& row : friends_)
        row.shown = names_->inFriends(row.userId, row.name);
    for (UserRow& row : users_)
        row.shown = names_->inWorld(row.session, row.name);
    std::stable_sort(users_.begin(), users_.end(), userBefore);
}

void SessionLists::removeUser(int session)
{
    const auto it = std::find_if(users_.begin(), users_.end(),
                                 [&](const UserRow& row) { return row.session == session; });
    if (it != users_.end())
        users_.erase(it);
}

} // namespace zkfrontend
