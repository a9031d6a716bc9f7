#pragma once
// The account window: the user's id, name, e-mail address, registration and
// last login times and total online time, as the universe server answers a
// request for the user's own attributes. Each opening makes a new window;
// an answer fills only the newest one still open, and only when it holds the
// logged-in user's own attributes (AccountWindows): the same answer comes
// for any user the client asks about, such as the owner of an object
// selected for building.
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "world/GuiBridge.h"

namespace zkfrontend {

class AccountInfoWindow {
public:
    // The window owns the controller returned (null without the interface
    // file). `gone` runs when the window and its controller go.
    static AccountInfoWindow* open(GtkWindow* parent, std::function<void(AccountInfoWindow*)> gone = nullptr);
    ~AccountInfoWindow();
    AccountInfoWindow(const AccountInfoWindow&) = delete;
    AccountInfoWindow& operator=(const AccountInfoWindow&) = delete;

    void setAttributes(const zk::UserAttributes& attributes);

    // "1 days, 1 hours, 1 minutes, 1 seconds" ... "None" (also for 0 and
    // negative times).
    static std::string stringFromTimeInterval(int seconds);
    // Seconds since 1970 UTC as the user's locale writes a date and time;
    // empty for 0 (never).
    static std::string dateText(int seconds);

    GtkWindow* window() const { return window_; }
    std::string field(const char* id) const;

private:
    struct Key {};

public:
    AccountInfoWindow(Key, std::function<void(AccountInfoWindow*)> gone) : gone_(std::move(gone)) {}

private:
    std::function<void(AccountInfoWindow*)> gone_;
    GtkWindow* window_ = nullptr;
    GtkLabel* userId_ = nullptr;
    GtkLabel* name_ = nullptr;
    GtkLabel* email_ = nullptr;
    GtkLabel* registered_ = nullptr;
    GtkLabel* lastLogin_ = nullptr;
    GtkLabel* onlineTime_ = nullptr;
};

// Opens account windows and hands the server's answer to the newest.
class AccountWindows {
public:
    // Asks the universe for the user's own attributes (the answer comes
    // through the GUI bridge's userAttributes).
    using Request = std::function<void()>;
    // The logged-in user's id; nullopt while nobody is logged in.
    using OwnUserId = std::function<std::optional<int>()>;

    AccountWindows(Request request, OwnUserId ownUserId)
        : request_(std::move(request)), ownUserId_(std::move(ownUserId))
    {
    }
    ~AccountWindows();
    AccountWindows(const AccountWindows&) = delete;
    AccountWindows& operator=(const AccountWindows&) = delete;

    void show(GtkWindow* parent);
    // Fills the newest window with the user's own attributes; another
    // user's are ignored.
    void attributesArrived(const zk::UserAttributes& attributes);
    AccountInfoWindow* newest() const { return newest_; }

private:
    Request request_;
    OwnUserId ownUserId_;
    AccountInfoWindow* newest_ = nullptr;
    // Tells the windows' `gone` callbacks whether this holder still lives.
    std::shared_ptr<AccountWindows*> self_ = std::make_shared<AccountWindows*>(this);
};

} // namespace zkfrontend
