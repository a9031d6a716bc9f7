// What a screen reader reads of a program's tables: finds the application
// of the process given on the desktop's accessibility bus (waiting for it
// to be registered there), then each table of it named on the command
// line, and prints what each of its rows reads, cell by cell, as a screen
// reader asks for it (the table's cell at the row and column, and that
// cell's name):
//
//   accessibility_reader PID TABLE...
//
// prints for each table, in order, "TABLE<tab>rows<tab>N", then one line
// "TABLE<tab>ROW<tab>COLUMN<tab>NAME" per cell (TABLE and NAME escaped as
// g_strescape escapes them). Exits 0 once every table asked for was read
// without an error, 1 otherwise (saying why on standard error).

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// How deep below the application a table is looked for.
constexpr int kDepthLimit = 64;
// How long one question may wait for its answer, and the application to
// be registered: the program under test answers as its main loop runs,
// which a loaded machine may keep waiting (a bound for a hung program only).
constexpr int kAnswerLimitMs = 60000;

// An error of a question asked, said once; the reading then fails.
bool failed = false;

void check(GError*& error, const char* question)
{
    if (!error)
        return;
    std::fprintf(stderr, "accessibility reader: %s: %s\n", question, error->message);
    g_clear_error(&error);
    failed = true;
}

std::string nameOf(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(accessible, &error);
    check(error, "a name");
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

std::string escaped(const std::string& text)
{
    gchar* escapedText = g_strescape(text.c_str(), nullptr);
    std::string out = escapedText;
    g_free(escapedText);
    return out;
}

// The registered application of the process (a reference), or null.
AtspiAccessible* applicationOf(guint pid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    check(error, "the desktop's applications");
    AtspiAccessible* found = nullptr;
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
        // An application that ended meanwhile answers nothing: not an error.
        g_clear_error(&error);
        if (!application)
            continue;
        if (atspi_accessible_get_process_id(application, &error) == pid)
            found = application;
        else
            g_object_unref(application);
        g_clear_error(&error);
    }
    g_object_unref(desktop);
    return found;
}

// The application of the process, once the registry has it (a reference),
// or null when it was not registered in time.
AtspiAccessible* registeredApplication(guint pid)
{
    if (AtspiAccessible* application = applicationOf(pid))
        return application;
    // Looked for again as each application comes.
    struct Wait {
        guint pid;
        AtspiAccessible* application = nullptr;
        bool timedOut = false;
    } wait{pid};
    AtspiEventListener* listener = atspi_event_listener_new(
        +[](AtspiEvent* event, void* data) {
            auto* wait = static_cast<Wait*>(data);
            if (!wait->application && (wait->application = applicationOf(wait->pid)))
                atspi_event_quit();
            g_boxed_free(ATSPI_TYPE_EVENT, event);
        },
        &wait, nullptr);
    GError* error = nullptr;
    atspi_event_listener_register(listener, "object:children-changed", &error);
    check(error, "listening for applications");
    // One that came before the listener listened.
    wait.application = applicationOf(pid);
    if (!wait.application) {
        const guint limit = g_timeout_add(
            kAnswerLimitMs,
            +[](gpointer data) {
                static_cast<Wait*>(data)->timedOut = true;
                atspi_event_quit();
                return G_SOURCE_REMOVE;
            },
            &wait);
        atspi_event_main();
        if (!wait.timedOut)
            g_source_remove(limit);
    }
    atspi_event_listener_deregister(listener, "object:children-changed", nullptr);
    g_object_unref(listener);
    return wait.application;
}

// The first table named `name` below `from`, depth first (a reference), or
// null. A table's own cells are not searched.
AtspiAccessible* findTable(AtspiAccessible* from, const std::string& name, int depth)
{
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(from, &error);
    check(error, "a role");
    if (role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE)
        return nameOf(from) == name ? ATSPI_ACCESSIBLE(g_object_ref(from)) : nullptr;
    if (depth >= kDepthLimit)
        return nullptr;
    const gint count = atspi_accessible_get_child_count(from, &error);
    check(error, "a child count");
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(from, i, &error);
        check(error, "a child");
        if (!child)
            continue;
        AtspiAccessible* table = findTable(child, name, depth + 1);
        g_object_unref(child);
        if (table)
            return table;
    }
    return nullptr;
}

bool readTable(AtspiAccessible* application, const std::string& name)
{
    AtspiAccessible* accessible = findTable(application, name, 0);
    if (!accessible) {
        std::fprintf(stderr, "accessibility reader: no table named %s\n", name.c_str());
        return false;
    }
    AtspiTable* table = atspi_accessible_get_table_iface(accessible);
    g_object_unref(accessible);
    if (!table) {
        std::fprintf(stderr, "accessibility reader: %s is no table\n", name.c_str());
        return false;
    }
    GError* error = nullptr;
    const gint rows = atspi_table_get_n_rows(table, &error);
    check(error, "a row count");
    const gint columns = atspi_table_get_n_columns(table, &error);
    check(error, "a column count");
    const std::string label = escaped(name);
    std::printf("%s\trows\t%d\n", label.c_str(), rows);
    for (gint row = 0; row < rows; ++row)
        for (gint column = 0; column < columns; ++column) {
            AtspiAccessible* cell = atspi_table_get_accessible_at(table, row, column, &error);
            check(error, "a cell");
            const std::string cellName = cell ? nameOf(cell) : "";
            if (cell)
                g_object_unref(cell);
            std::printf("%s\t%d\t%d\t%s\n", label.c_str(), row, column, escaped(cellName).c_str());
        }
    g_object_unref(table);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PID TABLE...\n", argv[0]);
        return 2;
    }
    if (atspi_init() > 1) {
        std::fprintf(stderr, "accessibility reader: no accessibility bus\n");
        return 1;
    }
    atspi_set_timeout(kAnswerLimitMs, kAnswerLimitMs);
    const auto pid = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
    AtspiAccessible* application = registeredApplication(pid);
    if (!application) {
        std::fprintf(stderr, "accessibility reader: no application of process %s\n", argv[1]);
        return 1;
    }
    bool all = true;
    for (int i = 2; i < argc; ++i)
        all = readTable(application, argv[i]) && all;
    g_object_unref(application);
    std::fflush(stdout);
    return all && !failed ? 0 : 1;
}
