#pragma once
// Shared libraries bound on first use. The program links small stubs instead of the library
// itself (port/deferred/deferred_libraries.cmake writes them from the library's exported
// functions), so the loader neither maps the library nor its own dependencies at start. The
// first call of each function opens the library and looks the function up; later calls jump
// straight to it. Functions only: using a deferred library's data symbols fails the link.
#include <atomic>
#include <functional>
#include <span>
#include <thread>

// Puts a library's descriptor in the list ListedLibraries returns (the generated stubs use it).
#define TOVALU_DEFERRED_LISTED __attribute__((used, section("tovalu_deferred_libraries")))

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
// number of threads at once: libraries are opened one at a time (see OpenShared).
void* Bind(Library& library, unsigned index);

// dlopen and dlclose for the libraries the program opens by name at run time. Every opening and
// closing, these and the deferred libraries', happens under one lock, so that what a library's
// constructors set up on one thread is seen, in order, by the threads that use it later.
void* OpenShared(const char* soname, int flags);
void CloseShared(void* handle);

// Whether the library has been opened through its stubs.
bool IsOpen(const Library& library);

// Every deferred library the program links stubs of, in link order.
std::span<Library* const> ListedLibraries();

// Opens each library that is not open yet, as its first call would, without binding a function:
// mapping and relocating a library and its dependencies is most of a first call's cost. A library
// that cannot be opened is left for its first call to report.
void OpenLibraries(std::span<Library* const> libraries);

// OpenLibraries on a thread of its own, so that a later first call finds its library open, then
// `afterwards` on the same thread (work that needs the libraries). The object waits for the
// thread when it goes.
class BackgroundOpening {
public:
    explicit BackgroundOpening(std::span<Library* const> libraries = ListedLibraries(),
                               std::function<void()> afterwards = {});
    BackgroundOpening(const BackgroundOpening&) = delete;
    BackgroundOpening& operator=(const BackgroundOpening&) = delete;
    ~BackgroundOpening();

    void Wait();

private:
    std::thread m_thread;
};

}  // namespace port::deferred
