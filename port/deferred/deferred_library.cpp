#include "port/deferred/deferred_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

// The ends of the list of descriptors, marked by the linker when some stubs are linked; without
// any they stay null.
extern "C" port::deferred::Library* const __start_tovalu_deferred_libraries[] __attribute__((weak, visibility("hidden")));
extern "C" port::deferred::Library* const __stop_tovalu_deferred_libraries[] __attribute__((weak, visibility("hidden")));

namespace port::deferred {
namespace {

[[noreturn]] void Fail(const char* what, const char* detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail ? detail : "?");
    std::fflush(stderr);
    std::abort();
}

// Every library the program opens at run time is opened under this lock, one after another. The
// loader serialises its own work with a lock of its own, which a race detector cannot see: without
// this one, memory a library's constructors set up on one thread looks unordered with its use on
// another. Recursive: a library's constructor may itself call through a stub.
std::recursive_mutex& OpeningLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The library's handle, opening it if need be; null when it cannot be opened (dlerror says why).
void* TryOpen(Library& library)
{
    if (void* handle = library.handle.load(std::memory_order_acquire))
        return handle;
    std::lock_guard lock(OpeningLock());
    if (void* handle = library.handle.load(std::memory_order_acquire))
        return handle;
    // Global, as a library linked at start would have been.
    void* opened = ::dlopen(library.soname, RTLD_LAZY | RTLD_GLOBAL);
    if (opened)
        library.handle.store(opened, std::memory_order_release);
    return opened;
}

void* Open(Library& library)
{
    void* handle = TryOpen(library);
    if (!handle)
        Fail("cannot load a shared library on first use", ::dlerror());
    return handle;
}

}  // namespace

void* Bind(Library& library, unsigned index)
{
    if (index >= library.count)
        Fail("deferred call out of range", library.soname);
    void* handle = Open(library);
    ::dlerror();
    void* address = ::dlsym(handle, library.names[index]);
    if (!address)
        Fail(library.soname, ::dlerror());
    // Two threads binding the same function store the same address.
    library.slots[index].store(address, std::memory_order_release);
    return address;
}

void* OpenShared(const char* soname, int flags)
{
    std::lock_guard lock(OpeningLock());
    return ::dlopen(soname, flags);
}

void CloseShared(void* handle)
{
    if (!handle)
        return;
    std::lock_guard lock(OpeningLock());
    ::dlclose(handle);
}

bool IsOpen(const Library& library)
{
    return library.handle.load(std::memory_order_acquire) != nullptr;
}

std::span<Library* const> ListedLibraries()
{
    if (!__start_tovalu_deferred_libraries || !__stop_tovalu_deferred_libraries)
        return {};
    return {__start_tovalu_deferred_libraries, __stop_tovalu_deferred_libraries};
}

void OpenLibraries(std::span<Library* const> libraries)
{
    for (Library* library : libraries)
        if (library)
            TryOpen(*library);
}

BackgroundOpening::BackgroundOpening(std::span<Library* const> libraries, std::function<void()> afterwards)
    : m_thread([libraries, afterwards = std::move(afterwards)] {
          OpenLibraries(libraries);
          if (afterwards)
              afterwards();
      })
{
}

BackgroundOpening::~BackgroundOpening()
{
    Wait();
}

void BackgroundOpening::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace port::deferred

#if defined(__x86_64__) && defined(__ELF__)
// Elsewhere the libraries are linked as usual (deferred_libraries.cmake) and no stub calls here.

// Called by tovalu_deferred_resolve with every argument register saved.
extern "C" __attribute__((visibility("hidden"))) void* tovalu_deferred_bind(port::deferred::Library* library,
                                                                            unsigned index)
{
    return port::deferred::Bind(*library, index);
}

// The binding path of every stub. On entry the stack holds the library's descriptor, the
// function's index and the caller's return address, with the caller's stack arguments above.
// It keeps every register a call may pass something in: the six integer ones, %rax (the vector
// register count of a variadic call), %r10, and the whole vector state (xsave: the AVX and
// AVX-512 halves too, which the loader's own string functions clobber), then jumps to the
// function it bound as if the caller had called it. The save area's size comes from the
// processor once (cpuid); without xsave, fxsave keeps the SSE registers.
asm(R"(
    .pushsection .text
    .globl tovalu_deferred_resolve
    .hidden tovalu_deferred_resolve
    .type tovalu_deferred_resolve, @function
    .p2align 4
tovalu_deferred_resolve:
    .cfi_startproc
    .cfi_def_cfa_offset 24
    pushq %rbp
    .cfi_def_cfa_offset 32
    .cfi_offset %rbp, -32
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rax
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %r10
    pushq %rbx
    .cfi_offset %rbx, -104
    movl tovalu_deferred_state_bytes(%rip), %ebx
    testl %ebx, %ebx
    jnz 2f
    movl $1, %eax
    cpuid
    movl $1, %ebx
    testl $0x8000000, %ecx
    jz 1f
    movl $0xd, %eax
    xorl %ecx, %ecx
    cpuid
1:  movl %ebx, tovalu_deferred_state_bytes(%rip)
2:  cmpl $1, %ebx
    je 3f
    subq %rbx, %rsp
    andq $-64, %rsp
    xorl %eax, %eax
    movq %rax, 512(%rsp)
    movq %rax, 520(%rsp)
    movq %rax, 528(%rsp)
    movq %rax, 536(%rsp)
    movq %rax, 544(%rsp)
    movq %rax, 552(%rsp)
    movq %rax, 560(%rsp)
    movq %rax, 568(%rsp)
    movl $0xe7, %eax
    xorl %edx, %edx
    xsave (%rsp)
    movq 8(%rbp), %rdi
    movl 16(%rbp), %esi
    call tovalu_deferred_bind
    movq %rax, %r11
    movl $0xe7, %eax
    xorl %edx, %edx
    xrstor (%rsp)
    jmp 4f
3:  subq $512, %rsp
    andq $-64, %rsp
    fxsave (%rsp)
    movq 8(%rbp), %rdi
    movl 16(%rbp), %esi
    call tovalu_deferred_bind
    movq %rax, %r11
    fxrstor (%rsp)
4:  leaq -72(%rbp), %rsp
    popq %rbx
    .cfi_restore %rbx
    popq %r10
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rax
    popq %rbp
    .cfi_restore %rbp
    .cfi_def_cfa %rsp, 24
    addq $16, %rsp
    .cfi_def_cfa_offset 8
    jmpq *%r11
    .cfi_endproc
    .size tovalu_deferred_resolve, .-tovalu_deferred_resolve

    .section .bss
    .p2align 2
tovalu_deferred_state_bytes:
    .zero 4
    .popsection
)");

#endif
