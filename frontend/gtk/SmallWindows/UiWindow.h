#pragma once
// Helpers for the small windows made from interface files: loading a file
// from the resource folder's "ui" folder, and tying a controller's life to
// its window, so that each opening makes a new window and controller and
// nothing outlives the window.
//
// Threads: main thread only.

#include <memory>
#include <string>

#include <gtk/gtk.h>

namespace zkfrontend {

// One interface file's objects. The builder is released as soon as the
// controller has taken its widgets: a toplevel window lives on by itself
// until it is destroyed, and its children with it.
class UiFile {
public:
    // Null, with a message on standard error, when the file is missing or
    // cannot be read.
    static std::unique_ptr<UiFile> load(const std::string& fileName);
    // Takes over the builder's reference.
    explicit UiFile(GtkBuilder* builder) : builder_(builder) {}
    ~UiFile();
    UiFile(const UiFile&) = delete;
    UiFile& operator=(const UiFile&) = delete;

    // Null, with a message on standard error, when the file has no such widget.
    GtkWidget* widget(const char* id) const;
    GObject* object(const char* id) const;

private:
    GtkBuilder* builder_;
};

namespace detail {
void adopt(GtkWidget* window, void* controller, void (*destroy)(void*));
}

// Hands the controller to the widget it owns (its window(), or widget() for
// a controller of a plain widget): it is destroyed when that widget is
// finalised (after its children are gone, so its destructor must not touch
// them). Returns the controller, valid while the widget exists. The widget is
// read from the controller after ownership is taken, so no argument of the
// call can see a moved-from pointer.
template <class T>
T& adoptByWindow(std::unique_ptr<T> controller)
{
    T& kept = *controller;
    GtkWidget* owner = nullptr;
    if constexpr (requires { kept.window(); })
        owner = GTK_WIDGET(kept.window());
    else
        owner = kept.widget();
    detail::adopt(owner, controller.release(), [](void* p) { std::unique_ptr<T> reclaimed(static_cast<T*>(p)); });
    return kept;
}

// The text of an entry as a number the way the small windows read their
// fields: leading blanks skipped, trailing text ignored, 0 when no finite
// number leads the text. Independent of the user's locale.
double fieldNumber(const char* text);
// "%.3f" in the classic locale (a point as the separator whatever the user's
// locale, so the field reads back the same), never "-0.000".
std::string formatFixed3(double value);

} // namespace zkfrontend
