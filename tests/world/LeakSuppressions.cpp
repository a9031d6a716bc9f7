// Linked into every test that makes a World. The avatars' name labels bring
// in the text libraries, whose caches (Fontconfig, Pango, Cairo, GLib) live
// as long as the process and are not leaks of ours; they and Mesa's llvmpipe
// are not built with ThreadSanitizer, so their own synchronisation shows as
// races inside them; so does OpenAL Soft's mixer thread once a world plays
// its sounds. Reports stay about code of ours.

#include "tests/support/TextLibrarySanitizers.h"

extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "mutex:swrast_dri.so\n"
           "deadlock:swrast_dri.so\n" QUELORA_TEXT_LIBRARY_RACES "race:libopenal.so\n";
}
