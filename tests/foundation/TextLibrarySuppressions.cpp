// Linked into the foundation's tests and fuzz targets that draw names
// (zk::NameDrawing). Fontconfig, Pango, Cairo and GLib keep caches for the
// life of the process on purpose; they are not leaks of ours, and nothing of
// ours allocates through them. They are not built with ThreadSanitizer, so
// their own synchronisation (Pango reads Fontconfig's cache on a thread of
// its own) shows as races inside them. Reports stay about code of ours.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\nleak:libharfbuzz\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpangocairo-1.0.so\n"
           "race:libharfbuzz.so\n"
           "race:libfreetype.so\n"
           "race:libpixman-1.so\n"
           "race:libcairo.so\n";
}
