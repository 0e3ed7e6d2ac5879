// Sanitizer settings of the programs that run Qt, compiled into each of them in sanitizer builds.
//
// fontconfig keeps a cache for the life of the process, which LeakSanitizer reports at exit; so
// does the D-Bus connection of Qt's own thread on an X display (a read buffer of libdbus, whose
// stack the fast unwinder cannot follow past libdbus). Neither is ours; the program's own use of
// libdbus is checked by the port layer's tests, which leave nothing out. Qt is not built with ThreadSanitizer: its raster engine hands image work to its own
// thread pool, synchronised by locks TSan cannot see, so the memory calls made inside Qt's
// libraries are left out of the race reports. (Without a sanitizer these hooks are never called.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    // Qt's threads run GLib's main loop, whose memory one thread hands to another under GLib's own
    // locks (futexes TSan cannot see): an allocation on one and its release on another looked
    // like a race inside GLib.
    //
    // A thread's table of thread-local blocks is resized by the loader when a library opened later
    // has some, and freed when the thread ends; glibc hands an ended thread's stack, table included,
    // to the next thread it starts, under the loader's own lock, which TSan cannot see either.
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race:_dl_deallocate_tls\n"
           "race:_dl_resize_dtv\n";
}
