// An assistive technology in miniature, for the GUI tests run with the
// desktop's accessibility bridge on (with_accessibility_bus.sh): it listens
// to every window, object and focus event of the session's applications (so
// that the program's bridge sends each) and asks each event's source what a
// screen reader asks (its name, role, states, parent and place there, and a
// window's children), so that the program under test answers as it answers
// a screen reader, whenever its main loop runs. Prints "ready" once it
// listens; runs until it is stopped.

#include <atspi/atspi.h>

#include <cstdio>

namespace {

constexpr const char* kEvents[] = {"window:", "object:", "focus:"};

void ask(AtspiAccessible* source, bool window)
{
    GError* error = nullptr;
    g_free(atspi_accessible_get_name(source, &error));
    g_clear_error(&error);
    atspi_accessible_get_role(source, &error);
    g_clear_error(&error);
    if (AtspiStateSet* states = atspi_accessible_get_state_set(source))
        g_object_unref(states);
    atspi_accessible_get_index_in_parent(source, &error);
    g_clear_error(&error);
    if (AtspiAccessible* parent = atspi_accessible_get_parent(source, &error))
        g_object_unref(parent);
    g_clear_error(&error);
    if (!window)
        return;
    const gint children = atspi_accessible_get_child_count(source, &error);
    g_clear_error(&error);
    for (gint i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(source, i, &error))
            g_object_unref(child);
        g_clear_error(&error);
    }
}

void heard(AtspiEvent* event, void*)
{
    if (event->source)
        ask(event->source, g_str_has_prefix(event->type, "window:"));
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

} // namespace

int main()
{
    if (atspi_init() > 1) {
        std::fprintf(stderr, "accessibility listener: no accessibility bus\n");
        return 1;
    }
    AtspiEventListener* listener = atspi_event_listener_new(heard, nullptr, nullptr);
    for (const char* events : kEvents) {
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, events, &error)) {
            std::fprintf(stderr, "accessibility listener: %s not heard: %s\n", events, error ? error->message : "");
            g_clear_error(&error);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    atspi_event_main();
    g_object_unref(listener);
    return 0;
}
