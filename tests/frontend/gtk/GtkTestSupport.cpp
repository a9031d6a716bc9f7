// Sanitizer settings for the front end's tests, which run GTK and Mesa.

// GTK, GLib, fontconfig, D-Bus and X11 keep allocations for the life of the
// process on purpose (type system, caches, the display connection); they are
// not leaks of ours. Mesa's are in the suite's list (GpuDriverSanitizers.h).
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libfontconfig\n"
           "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\nleak:libdbus\nleak:libX11\n"
           "leak:libepoxy\nleak:libgdk_pixbuf\nleak:libsecret\n";
}

// GLib and GTK lock with futexes and atomics of their own that the race
// checker cannot see in these uninstrumented libraries.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
