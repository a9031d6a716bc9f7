#pragma once
// What the sanitizers are told of the text libraries behind signs, labels and
// the names' drawing judge (Fontconfig, GLib, Pango, Cairo, FreeType,
// HarfBuzz, pixman), for the tests that draw text. The libraries are not
// built with the sanitizers: their lazy set-up with atomics, and Pango
// loading Fontconfig on a GLib worker thread of its own, show as races
// inside them, and they keep caches for the life of the process on purpose.
// Nothing of ours allocates through them, so reports stay about our code.
// Each is a string literal, to join to a program's own suppressions.

#define QUELORA_TEXT_LIBRARY_RACES                                                                                     \
    "race:libfontconfig.so\n"                                                                                          \
    "race:libglib-2.0.so\n"                                                                                            \
    "race:libpango-1.0.so\n"                                                                                           \
    "race:libpangoft2-1.0.so\n"                                                                                        \
    "race:libpangocairo-1.0.so\n"                                                                                      \
    "race:libharfbuzz.so\n"                                                                                            \
    "race:libfreetype.so\n"                                                                                            \
    "race:libpixman-1.so\n"                                                                                            \
    "race:libcairo.so\n"

#define QUELORA_TEXT_LIBRARY_LEAKS                                                                                     \
    "leak:libfontconfig\n"                                                                                             \
    "leak:libpango\n"                                                                                                  \
    "leak:libcairo\n"                                                                                                  \
    "leak:libglib\n"                                                                                                   \
    "leak:libharfbuzz\n"
