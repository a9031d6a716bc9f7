/*
 * Loads interface files, ties controllers to widgets, and converts numbers to and from the text of
 * entry fields. A loaded file wraps its builder and releases it when destroyed, while lookups by
 * id return null for an object that is not there. Both number functions use the charconv calls,
 * which ignore the locale, so text written by one is read back by the other.
 */
#include "frontend/gtk/SmallWindows/UiWindow.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/Paths.h"

namespace zkfrontend {

namespace {
constexpr const char* kControllerKey = "quelora-controller";
}

std::unique_ptr<UiFile> UiFile::load(const std::string& fileName)
{
    const std::string path = zk::paths::resourceFolder() + "/ui/" + fileName;
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error)) {
        LOG_ERROR("Interface file %s cannot be loaded: %s", path.c_str(), error ? error->message : "");
        if (error)
            g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    return std::make_unique<UiFile>(builder);
}

UiFile::~UiFile()
{
    g_object_unref(builder_);
}

GObject* UiFile::object(const char* id) const
{
    GObject* found = gtk_builder_get_object(builder_, id);
    if (!found)
        LOG_ERROR("Interface file has no object \"%s\"", id);
    return found;
}

GtkWidget* UiFile::widget(const char* id) const
{
    GObject* found = object(id);
    return found && GTK_IS_WIDGET(found) ? GTK_WIDGET(found) : nullptr;
}

namespace detail {
// GObject calls destroy when the widget is finalised. The key holds one controller per widget:
// adopting a second would destroy the first.
void adopt(GtkWidget* window, void* controller, void (*destroy)(void*))
{
    g_object_set_data_full(G_OBJECT(window), kControllerKey, controller, destroy);
}
} // namespace detail

double fieldNumber(const char* text)
{
    if (!text)
        return 0.0;
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r'))
        ++begin;
    // from_chars takes no leading plus sign; a typed one is harmless.
    if (begin < end && *begin == '+')
        ++begin;
    double value = 0.0;
    // Reading stops at the first character that does not fit: " +12.5m" gives 12.5 and "1,5" gives
    // 1.
    const auto result = std::from_chars(begin, end, value);
    // from_chars accepts "inf" and "nan", hence the finite check; a number too large, such as
    // 1e999, comes back as an error.
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0.0;
    return value;
}

std::string formatFixed3(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    // Reached when the digits do not fit the buffer, as with 1e100.
    if (result.ec != std::errc())
        return "0.000";
    // to_chars writes no terminating null, so the end comes from result.ptr. For -0.0004 the text
    // is "-0.000" and loses its sign below; "-0.500" keeps it because of the 5.
    std::string text(buffer, result.ptr);
    // A value that rounds to zero from below (or -0 itself) reads as 0.000,
    // not -0.000.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

} // namespace zkfrontend
