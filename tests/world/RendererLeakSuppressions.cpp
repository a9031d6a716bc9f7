// Linked into the tests that draw a World in every renderer of the table.
// The avatars' name labels bring in the text libraries, whose caches live as
// long as the process; lavapipe keeps the shader variants it compiles (and
// LLVM their unwind tables) past their pipelines. Neither is a leak of ours.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\nleak:libvulkan_lvp\nleak:libLLVM\n";
}
