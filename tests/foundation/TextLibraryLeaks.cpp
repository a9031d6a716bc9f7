// Linked into the foundation's tests and fuzz targets that draw names
// (zk::NameDrawing): Fontconfig, Pango, Cairo and GLib keep caches for the
// life of the process on purpose; they are not leaks of ours, and nothing of
// ours allocates through them.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\nleak:libharfbuzz\n";
}
