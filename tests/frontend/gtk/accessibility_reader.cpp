// What a screen reader reads of a program's tables: finds the application
// of the process given on the desktop's accessibility bus, then each table
// of it named on the command line, and prints what each of its rows reads,
// cell by cell, as a screen reader asks for it (the table's cell at the row
// and column, and that cell's name):
//
//   accessibility_reader PID TABLE...
//
// prints for each table, in order, one line "TABLE<tab>ROW<tab>COLUMN<tab>NAME"
// per cell (TABLE and NAME escaped as g_strescape escapes them), and
// "TABLE<tab>rows<tab>N" first. A table not found prints no line for it.
// Exits 0 once every table asked for was read, 1 otherwise.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// How deep below the application a table is looked for.
constexpr int kDepthLimit = 64;

std::string nameOf(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(accessible, &error);
    g_clear_error(&error);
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

AtspiAccessible* applicationOf(pid_t pid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    AtspiAccessible* found = nullptr;
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!application)
            continue;
        if (atspi_accessible_get_process_id(application, &error) == static_cast<guint>(pid))
            found = application;
        else
            g_object_unref(application);
        g_clear_error(&error);
    }
    g_object_unref(desktop);
    return found;
}

// The first table named `name` below `from`, depth first (a reference), or
// null. A table's own cells are not searched.
AtspiAccessible* findTable(AtspiAccessible* from, const std::string& name, int depth)
{
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(from, &error);
    g_clear_error(&error);
    if (role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE)
        return nameOf(from) == name ? ATSPI_ACCESSIBLE(g_object_ref(from)) : nullptr;
    if (depth >= kDepthLimit)
        return nullptr;
    const gint count = atspi_accessible_get_child_count(from, &error);
    g_clear_error(&error);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(from, i, &error);
        g_clear_error(&error);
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
    if (!accessible)
        return false;
    AtspiTable* table = atspi_accessible_get_table_iface(accessible);
    g_object_unref(accessible);
    if (!table)
        return false;
    GError* error = nullptr;
    const gint rows = atspi_table_get_n_rows(table, &error);
    g_clear_error(&error);
    const gint columns = atspi_table_get_n_columns(table, &error);
    g_clear_error(&error);
    const std::string label = escaped(name);
    std::printf("%s\trows\t%d\n", label.c_str(), rows);
    for (gint row = 0; row < rows; ++row)
        for (gint column = 0; column < columns; ++column) {
            AtspiAccessible* cell = atspi_table_get_accessible_at(table, row, column, &error);
            g_clear_error(&error);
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
    AtspiAccessible* application = applicationOf(static_cast<pid_t>(std::atoi(argv[1])));
    if (!application) {
        std::fprintf(stderr, "accessibility reader: no application of process %s\n", argv[1]);
        return 1;
    }
    bool all = true;
    for (int i = 2; i < argc; ++i)
        if (!readTable(application, argv[i])) {
            std::fprintf(stderr, "accessibility reader: no table named %s\n", argv[i]);
            all = false;
        }
    g_object_unref(application);
    std::fflush(stdout);
    return all ? 0 : 1;
}
