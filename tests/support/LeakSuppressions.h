#pragma once
// A test program's own LeakSanitizer rules (the lifetime caches of the
// libraries it uses), joined after the suite's rules for the GPU drivers
// (GpuDriverSanitizers.h) by tests/support/leak_suppressions.cpp. A program
// defines it at most once, in place of __lsan_default_suppressions; the
// rules are one per line, as in a suppressions file.
extern "C" const char* quelora_program_leak_suppressions();
