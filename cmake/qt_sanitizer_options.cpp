// Sanitizer settings of the programs that run Qt, compiled into each of them in sanitizer builds.
//
// fontconfig keeps a cache for the life of the process, which LeakSanitizer reports at exit; it
// is not ours. Qt is not built with ThreadSanitizer: its raster engine hands image work to its own
// thread pool, synchronised by locks TSan cannot see, so the memory calls made inside Qt's
// libraries are left out of the race reports, as are the functors it queues across threads.
// (Without a sanitizer these hooks are never called.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    // A functor queued to the UI thread is made on one thread and run and freed on the other,
    // ordered by Qt's own (uninstrumented) event queue.
    return "race:QtPrivate::QFunctorSlotObject\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
