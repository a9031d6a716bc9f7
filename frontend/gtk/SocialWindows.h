#pragma once
// The small windows of received join requests and invitations: one dialog
// per request from an interface file (join.ui, invitation.ui) whose label
// text is a format with %1 (the other user's name) and %2 (the world). A
// window answers once, by Accept or Decline; left alone it closes itself
// after the time-out and answers nothing, as does closing it any other
// way. Many may be open at once, each with its own request; beyond
// kMaxOpen a new request is declined at once, so a flood of requests
// cannot bury the screen in windows.
//
// Threads: main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace zkfrontend {

class RequestWindows {
public:
    using Answer = std::function<void(bool accepted)>;
    static constexpr std::size_t kMaxOpen = 16;

    // `uiFile` is the full path of the window's interface file.
    RequestWindows(std::string uiFile, GtkWindow* parent, int timeoutMilliseconds);
    ~RequestWindows();
    RequestWindows(const RequestWindows&) = delete;
    RequestWindows& operator=(const RequestWindows&) = delete;

    // Shows a window for the request; `answer` runs at most once (at once
    // with false when kMaxOpen windows are open).
    void open(int requestId, const std::vector<std::string>& labelArguments, Answer answer);

    // --- for tests ---
    std::size_t count() const { return windows_.size(); }
    // The open windows' request ids, oldest first.
    std::vector<int> requestIds() const;
    // The window of the oldest open request with this id, or null.
    GtkDialog* dialog(int requestId) const;
    std::string labelText(int requestId) const;

    // Replaces %1, %2, ... in the format by the arguments (no other
    // formatting: names come from other users).
    static std::string fill(const std::string& format, const std::vector<std::string>& arguments);

private:
    struct Window;
    void close(int serial);
    static void onResponse(GtkDialog* dialog, int response, gpointer data);

    std::string uiFile_;
    GtkWindow* parent_;
    int timeoutMilliseconds_;
    int nextSerial_ = 1;
    std::map<int, std::unique_ptr<Window>> windows_; // by serial
};

} // namespace zkfrontend
