#pragma once
// Shared libraries bound on first use. The program links small stubs instead of the library
// itself (port/deferred/deferred_libraries.cmake writes them from the library's exported
// functions), so the loader neither maps the library nor its own dependencies at start. The
// first call of each function opens the library and looks the function up; later calls jump
// straight to it. Functions only: using a deferred library's data symbols fails the link.
#include <atomic>

namespace port::deferred {

struct Library {
    const char* soname;  // what dlopen is given
    const char* const* names;
    std::atomic<void*>* slots;  // one per name; null until bound
    unsigned count;
    std::atomic<void*> handle{nullptr};
};

// Opens the library (once) and binds the function at `index`; ends the program with a message
// when the library or the function is missing, as the loader would have at start. Safe from any
// number of threads at once; no lock is held while the library's constructors run.
void* Bind(Library& library, unsigned index);

// Whether the library has been opened through its stubs.
bool IsOpen(const Library& library);

}  // namespace port::deferred
