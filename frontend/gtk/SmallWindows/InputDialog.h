#pragma once
// A question with one text field and one "OK" button: the typed text,
// whatever it holds (also empty), goes to the answer callback. Closing the
// window without OK answers nothing.
//
// Threads: main thread only.

#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace zkfrontend {

class InputDialog {
public:
    static constexpr int kFieldWidth = 400;
    static constexpr int kFieldHeight = 24;
    using Answer = std::function<void(const std::string& text)>;

    // A modal window over `parent` (may be null); it owns the controller.
    static InputDialog& open(GtkWindow* parent, const std::string& message, const std::string& defaultText,
                             Answer answer);

    void ok();
    GtkWindow* window() const { return window_; }
    GtkEntry* field() const { return field_; }
    GtkLabel* message() const { return message_; }

private:
    struct Key {};

public:
    InputDialog(Key, Answer answer) : answer_(std::move(answer)) {}

private:
    Answer answer_;
    GtkWindow* window_ = nullptr;
    GtkEntry* field_ = nullptr;
    GtkLabel* message_ = nullptr;
};

} // namespace zkfrontend
