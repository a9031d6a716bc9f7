// Linked into every test that makes a World: the avatars' name labels bring
// in the text libraries, whose caches (Fontconfig, Pango, Cairo, GLib) live
// as long as the process and are not leaks of ours.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
