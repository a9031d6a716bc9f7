#include "frontend/gtk/ChatEntryBuffer.h"

#include <vector>

#include <pango/pango.h>

namespace {

struct QueloraChatEntryBuffer {
    GtkEntryBuffer parent;
    std::size_t maxBytes;
    // Something offered did not fit: nothing more goes in until text is
    // taken out.
    gboolean full;
};

struct QueloraChatEntryBufferClass {
    GtkEntryBufferClass parent;
};

} // namespace

G_DEFINE_TYPE(QueloraChatEntryBuffer, quelora_chat_entry_buffer, GTK_TYPE_ENTRY_BUFFER)

namespace {

QueloraChatEntryBuffer* limited(GtkEntryBuffer* buffer)
{
    return G_TYPE_CHECK_INSTANCE_CAST(buffer, quelora_chat_entry_buffer_get_type(), QueloraChatEntryBuffer);
}

GtkEntryBufferClass* parentClass()
{
    return GTK_ENTRY_BUFFER_CLASS(quelora_chat_entry_buffer_parent_class);
}

// Returns how many characters went in: fewer than offered makes the entry
// ring its bell.
guint insertText(GtkEntryBuffer* buffer, guint position, const gchar* chars, guint count)
{
    QueloraChatEntryBuffer* self = limited(buffer);
    if (self->full)
        return 0;
    const gsize used = gtk_entry_buffer_get_bytes(buffer);
    const std::size_t room = used < self->maxBytes ? self->maxBytes - used : 0;
    const gchar* offeredEnd = g_utf8_offset_to_pointer(chars, static_cast<glong>(count));
    const std::string_view offered(chars, static_cast<std::size_t>(offeredEnd - chars));
    const std::size_t taken = zkfrontend::chatTextFit(offered, room);
    // An empty field stays open: a single character too long for any line
    // leaves nothing to take out.
    self->full = taken < offered.size() && used + taken > 0;
    if (taken == 0)
        return 0;
    return parentClass()->insert_text(buffer, position, chars,
                                      static_cast<guint>(g_utf8_strlen(chars, static_cast<gssize>(taken))));
}

guint deleteText(GtkEntryBuffer* buffer, guint position, guint count)
{
    const guint deleted = parentClass()->delete_text(buffer, position, count);
    if (deleted > 0)
        limited(buffer)->full = FALSE;
    return deleted;
}

} // namespace

static void quelora_chat_entry_buffer_init(QueloraChatEntryBuffer* self)
{
    self->maxBytes = 0;
    self->full = FALSE;
}

static void quelora_chat_entry_buffer_class_init(QueloraChatEntryBufferClass* type)
{
    GtkEntryBufferClass* buffer = GTK_ENTRY_BUFFER_CLASS(type);
    buffer->insert_text = insertText;
    buffer->delete_text = deleteText;
}

namespace zkfrontend {

std::size_t chatTextFit(std::string_view text, std::size_t maxBytes)
{
    const gchar* validEnd = nullptr;
    g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &validEnd);
    text = text.substr(0, static_cast<std::size_t>(validEnd - text.data()));
    if (text.size() <= maxBytes)
        return text.size();
    // Whether the cursor may stand at a place depends on the character
    // after it: the text is read up to the end of the character that holds
    // the first byte past the limit, no further (a long paste costs no
    // more than a line).
    const gchar* straddling = g_utf8_find_prev_char(text.data(), text.data() + maxBytes + 1);
    const std::string_view read = text.substr(0, static_cast<std::size_t>(g_utf8_next_char(straddling) - text.data()));
    const glong characters = g_utf8_strlen(read.data(), static_cast<gssize>(read.size()));
    std::vector<PangoLogAttr> places(static_cast<std::size_t>(characters) + 1);
    pango_get_log_attrs(read.data(), static_cast<int>(read.size()), -1, pango_language_get_default(), places.data(),
                        static_cast<int>(places.size()));
    std::size_t fit = 0;
    const gchar* at = read.data();
    for (glong i = 0; i < characters; ++i, at = g_utf8_next_char(at)) {
        const auto offset = static_cast<std::size_t>(at - read.data());
        if (offset > maxBytes)
            break;
        if (places[static_cast<std::size_t>(i)].is_cursor_position)
            fit = offset;
    }
    return fit;
}

GtkEntryBuffer* newChatEntryBuffer(std::size_t maxBytes)
{
    auto* buffer = static_cast<QueloraChatEntryBuffer*>(g_object_new(quelora_chat_entry_buffer_get_type(), nullptr));
    buffer->maxBytes = maxBytes;
    return GTK_ENTRY_BUFFER(buffer);
}

} // namespace zkfrontend
