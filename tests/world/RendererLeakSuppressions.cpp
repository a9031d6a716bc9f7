// Linked into the tests that draw a World in every renderer of the table.
// The avatars' name labels bring in the text libraries, whose caches live as
// long as the process: not leaks of ours. (Lavapipe keeps the shader variants
// it compiles past their pipelines: the suite's list, GpuDriverSanitizers.h.)

extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
