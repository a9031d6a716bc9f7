// Linked into the foundation's tests and fuzz targets that draw names
// (zk::NameDrawing). Fontconfig, Pango, Cairo and GLib keep caches for the
// life of the process on purpose; they are not leaks of ours, and nothing of
// ours allocates through them. They are not built with ThreadSanitizer, so
// their own synchronisation (Pango reads Fontconfig's cache on a thread of
// its own) shows as races inside them. Reports stay about code of ours.

#include "tests/support/TextLibrarySanitizers.h"

extern "C" const char* quelora_program_leak_suppressions()
{
    return QUELORA_TEXT_LIBRARY_LEAKS;
}

extern "C" const char* __tsan_default_suppressions()
{
    return QUELORA_TEXT_LIBRARY_RACES;
}
