/*
 * Shows a dialog for each incoming request and passes the user's choice to the request's callback.
 * Opening one builds a Window from the interface file, fills its label, starts its time-out and
 * stores it in windows_ under a fresh serial. A response and the time-out both end in close, which
 * takes the entry out of the map and destroys it. Only a response of Accept or Decline runs the
 * callback, and it does so after the window is gone.
 */
#include "frontend/gtk/SocialWindows.h"

#include "foundation/Log.h"
#include "frontend/gtk/BadgeStyle.h"

namespace zkfrontend {
namespace {

// These must equal the response ids in the interface file. GTK's own ids are negative, so closing
// the dialog by its frame matches neither.
constexpr int kResponseAccept = 1;
constexpr int kResponseDecline = 0;

} // namespace

// One open request. The dialog's handler and the timer hold bare pointers to it, so it stays at
// one heap address while its unique_ptr moves into the map and out again.
struct RequestWindows::Window {
    RequestWindows* owner = nullptr;
    // The map's key, unique per window, whereas two open requests may carry the same requestId.
    int serial = 0;
    int requestId = 0;
    Answer answer;
    GtkBuilder* ui = nullptr;
    GtkDialog* dialog = nullptr;
    guint timer = 0;

    ~Window()
    {
        // Zero once the time-out has fired, as that source ends itself.
        if (timer)
            g_source_remove(timer);
        if (dialog) {
            // Disconnected first, so that destroying the dialog cannot call onResponse with a
            // half-destroyed window.
            g_signal_handlers_disconnect_by_data(dialog, this);
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }
        if (ui)
            g_object_unref(ui);
    }
};

RequestWindows::RequestWindows(std::string uiFile, GtkWindow* parent, int timeoutMilliseconds)
    : uiFile_(std::move(uiFile)), parent_(parent), timeoutMilliseconds_(timeoutMilliseconds)
{
}

// Defined here because destroying the map needs the complete Window type. Windows still open close
// without running their answers.
RequestWindows::~RequestWindows() = default;

// Goes through the format once and never rescans what it inserts, so a name containing "%2" stays
// as typed. With the arguments "Ann" and "Hall", "%1: %2" becomes "Ann: Hall". A number without an
// argument, here "%3", vanishes; a "%" not followed by 1 to 9 is kept. Only one digit is read, so
// "%10" is the first argument followed by 0.
std::string RequestWindows::fill(const std::string& format, const std::vector<std::string>& arguments)
{
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (format[i] == '%' && next >= '1' && next <= '9') {
            const auto index = static_cast<std::size_t>(next - '1');
            if (index < arguments.size())
                text += arguments[index];
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

void RequestWindows::open(int requestId, const std::vector<std::string>& labelArguments, Answer answer)
{
    // The limit is tested before anything is built, and the callback runs inside this call, so a
    // caller must be ready for an answer before open returns.
    if (windows_.size() >= kMaxOpen) {
        LOG_WARNING("Request %d declined: %zu requests are waiting already", requestId, kMaxOpen);
        if (answer)
            answer(false);
        return;
    }
    auto window = std::make_unique<Window>();
    window->owner = this;
    window->serial = nextSerial_++;
    window->requestId = requestId;
    window->answer = std::move(answer);
    window->ui = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(window->ui, uiFile_.c_str(), &error)) {
        LOG_ERROR("Request window not shown: %s", error ? error->message : uiFile_.c_str());
        if (error)
            g_error_free(error);
        return;
    }
    window->dialog = GTK_DIALOG(gtk_builder_get_object(window->ui, "request_dialog"));
    GtkLabel* label = GTK_LABEL(gtk_builder_get_object(window->ui, "request_label"));
    if (!window->dialog || !label) {
        LOG_ERROR("Request window not shown: %s lacks its dialog or label", uiFile_.c_str());
        window->dialog = nullptr;
        return;
    }
    // The names come shown: plain text, never markup, their badges drawn
    // as badges.
    setShownLabel(label, fill(gtk_label_get_text(label), labelArguments));
    if (parent_)
        gtk_window_set_transient_for(GTK_WINDOW(window->dialog), parent_);
    g_signal_connect(window->dialog, "response", G_CALLBACK(onResponse), window.get());
    window->timer = g_timeout_add(
        static_cast<guint>(timeoutMilliseconds_),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Window*>(data);
            // Cleared before close, whose destruction of the window would otherwise remove the
            // source that is running now.
            self->timer = 0;
            // This destroys self; nothing below may use it.
            self->owner->close(self->serial);
            return G_SOURCE_REMOVE;
        },
        window.get());
    gtk_widget_show(GTK_WIDGET(window->dialog));
    windows_.emplace(window->serial, std::move(window));
}

// Takes what it needs out of the window before close destroys it. The answer runs last, when the
// request no longer counts towards kMaxOpen, so the callback may open another one.
void RequestWindows::onResponse(GtkDialog*, int response, gpointer data)
{
    auto* window = static_cast<Window*>(data);
    RequestWindows* owner = window->owner;
    const int serial = window->serial;
    // Accept and Decline answer; the window manager's close answers nothing.
    Answer answer;
    if (response == kResponseAccept || response == kResponseDecline)
        answer = std::move(window->answer);
    owner->close(serial);
    if (answer)
        answer(response == kResponseAccept);
}

void RequestWindows::close(int serial)
{
    // Erased first: the window's destruction may run handlers that look it up.
    const auto found = windows_.find(serial);
    if (found == windows_.end())
        return;
    // Moved to a local so that the entry leaves the map first; the window itself is destroyed when
    // this function returns.
    std::unique_ptr<Window> window = std::move(found->second);
    windows_.erase(found);
}

// The map is ordered by serial and serials grow with each window, which puts the oldest first. The
// two lookups below rely on the same order when ids repeat.
std::vector<int> RequestWindows::requestIds() const
{
    std::vector<int> ids;
    for (const auto& [serial, window] : windows_)
        ids.push_back(window->requestId);
    return ids;
}

GtkDialog* RequestWindows::dialog(int requestId) const
{
    for (const auto& [serial, window] : windows_)
        if (window->requestId == requestId)
            return window->dialog;
    return nullptr;
}

// Gives the label's present text, after the arguments were filled in. The window keeps its
// builder, which is how the label can still be found by id here.
std::string RequestWindows::labelText(int requestId) const
{
    for (const auto& [serial, window] : windows_)
        if (window->requestId == requestId)
            return gtk_label_get_text(GTK_LABEL(gtk_builder_get_object(window->ui, "request_label")));
    return {};
}

} // namespace zkfrontend
