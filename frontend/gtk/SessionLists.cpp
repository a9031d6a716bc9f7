/*
 * Keeps the rows of the world, friend and user lists and records how the user list changes. Worlds
 * and friends are found by name in a plain scan, and a version count tells a view to reload. Users
 * are held in sorted order, with a map from session to shown name beside them, and each change is
 * logged as a step for the view to replay. The sorted rows, the map and the steps have to change
 * together: findUser() rebuilds a row's sort key from the map, so a stale entry there would make
 * the row impossible to find.
 */
#include "frontend/gtk/SessionLists.h"

#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/StrangerText.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace zkfrontend {
namespace {

// Folds byte by byte. The cast matters because std::tolower is undefined for a negative char.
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
    ++worldsVersion_;
    bool matched = false;
    for (WorldRow& row : worlds_) {
        if (row.name == name) {
            row.users = users;
            row.state = state;
            matched = true;
        }
    }
    if (!matched)
        worlds_.push_back({name, zk::shownPlainFirst(name), users, state});
}

void SessionLists::updateFriend(const std::string& name, int online, int id)
{
    ++friendsVersion_;
    // Only the low byte counts: 0x101 is online, 0x100 is not.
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

std::unique_ptr<SessionLists::UserEntry> SessionLists::entryOf(UserRow row)
{
    // By what the rows read, badges as their text.
    auto entry = std::make_unique<UserEntry>();
    const std::string shown = zk::plainShown(row.shown);
    entry->bot = !shown.empty() && shown[0] == '[';
    entry->key = folded(shown);
    entry->row = std::move(row);
    return entry;
}

// The session breaks ties, so no two rows compare equal and a binary search can land on exactly
// one. "Zoe" comes before "[Guide]", and of two rows with the key "anna" session 7 comes before
// session 9.
bool SessionLists::entryBefore(const UserEntry& a, const UserEntry& b)
{
    if (a.bot != b.bot)
        return !a.bot;
    const int order = a.key.compare(b.key);
    return order != 0 ? order < 0 : a.row.session < b.row.session;
}

SessionLists::Users::iterator SessionLists::findUser(int session)
{
    const auto known = userShown_.find(session);
    if (known == userShown_.end())
        return users_.end();
    UserRow probe;
    probe.shown = known->second;
    probe.session = session;
    const std::unique_ptr<UserEntry> wanted = entryOf(std::move(probe));
    const auto at = std::lower_bound(
        users_.begin(), users_.end(), *wanted,
        [](const std::unique_ptr<UserEntry>& entry, const UserEntry& value) { return entryBefore(*entry, value); });
    return at != users_.end() && (*at)->row.session == session ? at : users_.end();
}

// Comparing with the two neighbours is enough, as the rest of the list is already in order.
// Between the keys "ann" and "cid", a row changing from "bob2" to "bob" stays, while one changing
// to "zed" has to move.
bool SessionLists::sortsAt(const UserEntry& entry, Users::const_iterator at) const
{
    // Where insertUser would put it once the row at `at` is out: after
    // every row it does not sort before, before the first it does.
    const bool afterPrevious = at == users_.begin() || !entryBefore(entry, **(at - 1));
    const bool beforeNext = at + 1 == users_.end() || entryBefore(entry, **(at + 1));
    return afterPrevious && beforeNext;
}

void SessionLists::insertUser(UserRow row)
{
    // In its place: the list stays in order without sorting it whole.
    std::unique_ptr<UserEntry> entry = entryOf(std::move(row));
    const auto at = std::upper_bound(
        users_.begin(), users_.end(), *entry,
        [](const UserEntry& value, const std::unique_ptr<UserEntry>& other) { return entryBefore(value, *other); });
    // The index, the map entry and the step's copy are all taken before the insert, which
    // invalidates the iterator and moves the entry away.
    const auto index = static_cast<std::size_t>(at - users_.begin());
    userShown_[entry->row.session] = entry->row.shown;
    userSteps_.push_back({UserStep::Kind::Insert, index, entry->row});
    users_.insert(at, std::move(entry));
}

// An unknown session changes nothing and logs no step. The map entry goes only after findUser()
// has used it.
void SessionLists::eraseUser(int session)
{
    const auto at = findUser(session);
    if (at == users_.end())
        return;
    userSteps_.push_back({UserStep::Kind::Remove, static_cast<std::size_t>(at - users_.begin()), {}});
    users_.erase(at);
    userShown_.erase(session);
}

void SessionLists::addUser(int session, int userId, const std::string& name)
{
    // The old row goes first, since a new name may sort elsewhere; a view then sees a Remove
    // followed by an Insert.
    eraseUser(session);
    insertUser({name, names_->inWorld(session, name), session, userId});
}

void SessionLists::removeUser(int session)
{
    eraseUser(session);
}

void SessionLists::clearUsers()
{
    users_.clear();
    userShown_.clear();
    userSteps_.push_back({UserStep::Kind::Clear, 0, {}});
}

std::vector<UserRow> SessionLists::users() const
{
    std::vector<UserRow> rows;
    rows.reserve(users_.size());
    for (const std::unique_ptr<UserEntry>& entry : users_)
        rows.push_back(entry->row);
    return rows;
}

std::vector<UserStep> SessionLists::takeUserSteps()
{
    // Each index counts in the list as the earlier steps left it, so the steps must be replayed in
    // order and none skipped. Taking C out of A, B, C and then adding D logs Remove 2, Insert 2.
    return std::exchange(userSteps_, {});
}

void SessionLists::setShownNames(std::shared_ptr<const zk::ShownNames> names)
{
    // A null book keeps the present one, so names_ is never null.
    if (names)
        names_ = std::move(names);
    reshow();
}

void SessionLists::reshow()
{
    ++friendsVersion_;
    for (FriendRow& row : friends_)
        row.shown = names_->inFriends(row.userId, row.name);
    // The rows are moved out before clearUsers() empties the list, then put back one at a time
    // because new shown names may change the order. A view sees one Clear and an Insert for each
    // row.
    Users rows = std::move(users_);
    clearUsers();
    for (std::unique_ptr<UserEntry>& entry : rows) {
        UserRow row = std::move(entry->row);
        row.shown = names_->inWorld(row.session, row.name);
        insertUser(std::move(row));
    }
}

void SessionLists::reshow(const zk::ShownNames::Changes& changes)
{
    for (const int userId : changes.friends) {
        for (FriendRow& row : friends_) {
            if (row.userId != userId)
                continue;
            row.shown = names_->inFriends(row.userId, row.name);
            ++friendsVersion_;
        }
    }
    for (const int session : changes.sessions) {
        const auto at = findUser(session);
        if (at == users_.end())
            continue;
        std::string shown = names_->inWorld(session, (*at)->row.name);
        if (shown == (*at)->row.shown)
            continue;
        UserRow row = (*at)->row;
        row.shown = std::move(shown);
        // Made from a copy, because the row itself is still needed for the map and the step, or
        // for the reinsertion below.
        std::unique_ptr<UserEntry> entry = entryOf(row);
        if (sortsAt(*entry, at)) {
            userShown_[session] = row.shown;
            userSteps_.push_back(
                {UserStep::Kind::Change, static_cast<std::size_t>(at - users_.begin()), std::move(row)});
            *at = std::move(entry);
            continue;
        }
        // The map still holds the old shown name here, which eraseUser() needs to find the row.
        // The erase invalidates `at`, so only the copied row is used afterwards.
        eraseUser(session);
        insertUser(std::move(row));
    }
}

} // namespace zkfrontend
