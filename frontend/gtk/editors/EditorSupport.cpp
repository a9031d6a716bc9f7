#include "frontend/gtk/editors/EditorSupport.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/BadgeStyle.h"

namespace zkfrontend::editors {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD
// The first and last characters of a text zk::isolatedText isolated
// (U+2068, U+2069).
constexpr std::string_view kIsolateStart = "\u2068";
constexpr std::string_view kIsolateEnd = "\u2069";
constexpr int kPointFractionDigits = 3;

// How many times `part` stands in `text`, without overlaps.
std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Reads the whole of `text`, spaces around it allowed, with `convert` (a
// g_ascii_strto* call that sets where it stopped); false when anything else
// is there or the value is out of the type's range.
template <typename Value, typename Convert>
bool parseWhole(const std::string& text, Value* value, Convert convert)
{
    const gchar* start = text.c_str();
    while (g_ascii_isspace(*start))
        ++start;
    if (!*start)
        return false;
    gchar* end = nullptr;
    errno = 0;
    const Value parsed = convert(start, &end);
    while (end && g_ascii_isspace(*end))
        ++end;
    if (end == start || !end || *end || errno == ERANGE)
        return false;
    *value = parsed;
    return true;
}

} // namespace

UiFile::UiFile(const char* name)
{
    const std::string path = zk::paths::resourceFolder() + "/ui/" + name;
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error)) {
        LOG_ERROR("Cannot load the interface file %s: %s", path.c_str(), error ? error->message : "");
        if (error)
            g_error_free(error);
        g_object_unref(builder);
        return;
    }
    builder_ = builder;
}

UiFile::~UiFile()
{
    if (builder_)
        g_object_unref(builder_);
}

GObject* UiFile::object(const char* id) const
{
    return builder_ ? gtk_builder_get_object(builder_, id) : nullptr;
}

GtkWidget* UiFile::widget(const char* id) const
{
    GObject* found = object(id);
    return found && GTK_IS_WIDGET(found) ? GTK_WIDGET(found) : nullptr;
}

std::string ShownBytes::displayable(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const char* validEnd = nullptr;
        g_utf8_validate(at, end - at, &validEnd);
        out.append(at, validEnd);
        at = validEnd;
        if (at < end) {
            // An invalid byte or a NUL (which GTK would cut the text at).
            out += kReplacement;
            ++at;
        }
    }
    return out;
}

const std::string& ShownBytes::show(const std::string& bytes)
{
    bytes_ = bytes;
    const std::string text = displayable(bytes);
    shown_ = zk::isolatedText(text);
    isolated_ = shown_ != text;
    startsInside_ = occurrences(text, kIsolateStart);
    endsInside_ = occurrences(text, kIsolateEnd);
    return shown_;
}

std::string ShownBytes::read(const std::string& widgetText) const
{
    if (widgetText == shown_)
        return bytes_;
    if (!isolated_)
        return widgetText;
    // The isolate's ends are invisible: an edit may have deleted either, or
    // typed past its end at the field's end. An end comes out only while the
    // field holds more of its kind than the text inside the isolate did, so
    // that a deleted end of the isolate takes none of the text's own along.
    std::string text = widgetText;
    if (occurrences(text, kIsolateEnd) > endsInside_)
        text.erase(text.rfind(kIsolateEnd), kIsolateEnd.size());
    if (occurrences(text, kIsolateStart) > startsInside_)
        text.erase(text.find(kIsolateStart), kIsolateStart.size());
    return text;
}

void EntryText::set(const std::string& bytes)
{
    const std::string& shown = bytes_.show(bytes);
    if (entry_)
        gtk_entry_set_text(entry_, shown.c_str());
}

std::string EntryText::get() const
{
    return entry_ ? bytes_.read(gtk_entry_get_text(entry_)) : std::string();
}

void ViewText::set(const std::string& bytes)
{
    const std::string& shown = bytes_.show(bytes);
    if (view_)
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(view_), shown.data(), static_cast<gint>(shown.size()));
}

std::string ViewText::get() const
{
    if (!view_)
        return {};
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view_);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string result = bytes_.read(text ? text : "");
    g_free(text);
    return result;
}

OwnerFields::OwnerFields(const UiFile& ui)
    : ownerName_(GTK_LABEL(ui.widget("owner_name"))), ownerId_(GTK_LABEL(ui.widget("owner_id"))),
      buildDate_(GTK_LABEL(ui.widget("build_date")))
{
}

void OwnerFields::setOwner(int owner)
{
    if (ownerId_)
        gtk_label_set_text(ownerId_, std::to_string(owner).c_str());
}

void OwnerFields::setOwnerName(const std::string& name)
{
    if (ownerName_)
        setShownLabel(ownerName_, name);
}

void OwnerFields::setBuildDate(std::int64_t secondsSince1970)
{
    if (buildDate_)
        gtk_label_set_text(buildDate_, buildDateText(secondsSince1970).c_str());
}

std::string buildDateText(std::int64_t secondsSince1970)
{
    GDateTime* time = g_date_time_new_from_unix_local(secondsSince1970);
    if (!time)
        return {};
    // Weekday, day, month and year in the locale's words, then the locale's
    // time of day with seconds.
    gchar* text = g_date_time_format(time, "%A %-d %B %Y, %X");
    g_date_time_unref(time);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

std::string pointValueText(double value)
{
    gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
    static_assert(kPointFractionDigits == 3, "the format below writes three digits");
    g_ascii_formatd(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

bool parseNumber(const std::string& text, double* value)
{
    double parsed = 0.0;
    if (!parseWhole(text, &parsed, [](const gchar* start, gchar** end) { return g_ascii_strtod(start, end); }) ||
        !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool parseInteger(const std::string& text, int* value)
{
    gint64 parsed = 0;
    if (!parseWhole(text, &parsed, [](const gchar* start, gchar** end) { return g_ascii_strtoll(start, end, 10); }) ||
        parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

std::string formatCount(const std::string& templateText, int count)
{
    std::string out;
    for (size_t i = 0; i < templateText.size(); ++i) {
        if (templateText[i] == '%' && i + 1 < templateText.size()) {
            if (templateText[i + 1] == 'd') {
                out += std::to_string(count);
                ++i;
                continue;
            }
            if (templateText[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += templateText[i];
    }
    return out;
}

std::string labelText(GtkLabel* label)
{
    return label ? gtk_label_get_text(label) : "";
}

} // namespace zkfrontend::editors
