#pragma once
// Control+Q quits from every window of the program. Each toplevel window
// that has no Control+Q of its own gets, as it is mapped, an accelerator
// group holding that one key. The main window has its own (its Quit item's
// shortcut), which yields to the world's view while the view has the
// keyboard (MainWindow).
//
// Threads: main thread only.

#include <functional>

#include <gtk/gtk.h>

namespace zkfrontend {

class QuitKey {
public:
    static constexpr guint kKey = GDK_KEY_q;
    static constexpr GdkModifierType kModifiers = GDK_CONTROL_MASK;

    explicit QuitKey(std::function<void()> quit);
    ~QuitKey();
    QuitKey(const QuitKey&) = delete;
    QuitKey& operator=(const QuitKey&) = delete;

    // Whether one of the window's accelerator groups holds Control+Q.
    static bool windowHasKey(GtkWindow* window);

private:
    static gboolean onMapped(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer self);
    static gboolean onKey(GtkAccelGroup* group, GObject* window, guint key, GdkModifierType modifiers, gpointer self);

    std::function<void()> quit_;
    GtkAccelGroup* group_ = nullptr; // one reference of ours; windows hold theirs
    GClosure* closure_ = nullptr;    // owned by the group
    guint mapSignal_ = 0;
    gulong mapHook_ = 0;
};

} // namespace zkfrontend
