/*
 * Shows account data in windows that live independently of the object that opens them.
 * AccountWindows opens a window, remembers it as the newest and then sends the request; the answer
 * comes back later through attributesArrived, which checks whose it is before the labels are
 * filled. Each window owns its controller, whose destructor reports the closing so that the
 * remembered pointer is cleared. A shared cell holding the AccountWindows pointer lets that report
 * arrive even after AccountWindows itself has gone.
 */
#include "frontend/gtk/SmallWindows/AccountInfoWindow.h"

#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

namespace {
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerDay = 86400;
constexpr int kHoursPerDay = 24;
constexpr int kMinutesPerHour = 60;
} // namespace

AccountInfoWindow* AccountInfoWindow::open(GtkWindow* parent, std::function<void(AccountInfoWindow*)> gone)
{
    const auto ui = UiFile::load("account_info.ui");
    if (!ui)
        return nullptr;
    // Starts without a `gone` callback, so that the early return below destroys the controller
    // silently.
    auto controller = std::make_unique<AccountInfoWindow>(Key{}, nullptr);
    AccountInfoWindow& c = *controller;
    c.window_ = GTK_WINDOW(ui->widget("account_window"));
    c.userId_ = GTK_LABEL(ui->widget("user_id"));
    c.name_ = GTK_LABEL(ui->widget("name"));
    c.email_ = GTK_LABEL(ui->widget("email"));
    c.registered_ = GTK_LABEL(ui->widget("registered"));
    c.lastLogin_ = GTK_LABEL(ui->widget("last_login"));
    c.onlineTime_ = GTK_LABEL(ui->widget("online_time"));
    if (!c.window_ || !c.userId_ || !c.name_ || !c.email_ || !c.registered_ || !c.lastLogin_ || !c.onlineTime_) {
        // GTK itself holds on to a toplevel window, so dropping the controller would not remove
        // it; it is destroyed by hand.
        if (c.window_)
            gtk_widget_destroy(GTK_WIDGET(c.window_));
        return nullptr;
    }
    if (GtkWidget* close = ui->widget("close"))
        g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), c.window_);
    c.gone_ = std::move(gone); // only a window that opened reports going
    // From here the window owns the controller, and only the reference may be used, as the
    // unique_ptr has been moved from.
    AccountInfoWindow& kept = adoptByWindow(std::move(controller));
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    gtk_window_present(kept.window_);
    return &kept;
}

AccountInfoWindow::~AccountInfoWindow()
{
    // The callback gets a controller that is already being destroyed, so the pointer serves for
    // comparing and not for calling into the window.
    if (gone_)
        gone_(this);
}

// Splits the seconds by integer division, taking from each unit what the larger ones hold. For
// 90061: 1 day, 25 - 24 = 1 hour, 1501 - 60 * 25 = 1 minute and 1 second. The largest unit above
// zero picks the form, and smaller ones are written even when zero: 3600 gives "1 hours, 0
// minutes, 0 seconds". Negative times give no part above zero and fall through to "None".
std::string AccountInfoWindow::stringFromTimeInterval(int t)
{
    const int days = t / kSecondsPerDay;
    const int hours = t / kSecondsPerHour - kHoursPerDay * days;
    const int minutes = t / kSecondsPerMinute - kMinutesPerHour * (t / kSecondsPerHour);
    const int seconds = t % kSecondsPerMinute;
    auto n = [](int value) { return std::to_string(value); };
    if (t >= kSecondsPerDay)
        return n(days) + " days, " + n(hours) + " hours, " + n(minutes) + " minutes, " + n(seconds) + " seconds";
    if (hours > 0)
        return n(hours) + " hours, " + n(minutes) + " minutes, " + n(seconds) + " seconds";
    if (minutes > 0)
        return n(minutes) + " minutes, " + n(seconds) + " seconds";
    if (seconds > 0)
        return n(seconds) + " seconds";
    return "None";
}

std::string AccountInfoWindow::dateText(int seconds)
{
    if (seconds == 0)
        return "";
    GDateTime* time = g_date_time_new_from_unix_local(seconds);
    if (!time)
        return "";
    // GLib hands over a newly allocated string, or null when formatting fails; it is copied before
    // being freed.
    gchar* text = g_date_time_format(time, "%x %X");
    std::string out = text ? text : "";
    g_free(text);
    g_date_time_unref(time);
    return out;
}

void AccountInfoWindow::setAttributes(const zk::UserAttributes& attributes)
{
    gtk_label_set_text(userId_, std::to_string(attributes.userId).c_str());
    gtk_label_set_text(name_, attributes.name.c_str());
    gtk_label_set_text(email_, attributes.email.c_str());
    gtk_label_set_text(registered_, dateText(attributes.registrationTime).c_str());
    // The server sends the last login with the rest; it is shown like the
    // registration time.
    gtk_label_set_text(lastLogin_, dateText(attributes.lastLoginTime).c_str());
    gtk_label_set_text(onlineTime_, stringFromTimeInterval(attributes.onlineTime).c_str());
}

std::string AccountInfoWindow::field(const char* id) const
{
    // Made a std::string so that the comparisons below look at the characters and not at pointers.
    // An id that matches none gives an empty text.
    const std::string name = id;
    GtkLabel* label = name == "user_id"       ? userId_
                      : name == "name"        ? name_
                      : name == "email"       ? email_
                      : name == "registered"  ? registered_
                      : name == "last_login"  ? lastLogin_
                      : name == "online_time" ? onlineTime_
                                              : nullptr;
    return label ? gtk_label_get_text(label) : "";
}

// Windows may stay open after this object. Clearing the cell makes their `gone` callbacks do
// nothing instead of reaching into a destroyed object.
AccountWindows::~AccountWindows()
{
    *self_ = nullptr;
}

void AccountWindows::show(GtkWindow* parent)
{
    // Weak, so that the open windows do not keep the cell alive.
    std::weak_ptr<AccountWindows*> holder = self_;
    newest_ = AccountInfoWindow::open(parent, [holder](AccountInfoWindow* window) {
        // Compares before clearing: when an older window closes while a newer one is open, the
        // newer one has to remain the target of the answer.
        if (const auto self = holder.lock(); self && *self && (*self)->newest_ == window)
            (*self)->newest_ = nullptr;
    });
    // Asked only once newest_ is set, so that even an answer arriving during the request finds its
    // window.
    if (newest_ && request_)
        request_();
}

void AccountWindows::attributesArrived(const zk::UserAttributes& attributes)
{
    if (!newest_)
        return;
    // With nobody logged in there is no id to compare with, and the answer is dropped. With own id
    // 7, an answer for user 12 leaves the labels as they are.
    const std::optional<int> own = ownUserId_ ? ownUserId_() : std::nullopt;
    if (own && *own == attributes.userId)
        newest_->setAttributes(attributes);
}

} // namespace zkfrontend
