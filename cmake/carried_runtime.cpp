// What the carried launcher and engine take of the C++ runtime's failure
// paths, without its exception machinery: they are built without exceptions,
// so an allocation that fails or a container asked past its limits ends the
// process with a message, as an uncaught exception would, and the unwinder,
// the exception classes and the demangler stay out of every installer.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

// The declarations of the hooks defined at the end.
#include <bits/functexcept.h>

namespace {

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}

void *Allocate(std::size_t size) {
    if (void *p = std::malloc(size ? size : 1))
        return p;
    Fail("out of memory");
}

} // namespace

void *operator new(std::size_t size) {
    return Allocate(size);
}
void *operator new[](std::size_t size) {
    return Allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size ? size : 1);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

// The standard library's own hooks for the errors it would throw.
namespace std {
void __throw_bad_alloc() {
    Fail("out of memory");
}
void __throw_bad_array_new_length() {
    Fail("bad array length");
}
void __throw_length_error(const char *what) {
    Fail(what);
}
void __throw_logic_error(const char *what) {
    Fail(what);
}
void __throw_out_of_range(const char *what) {
    Fail(what);
}
void __throw_out_of_range_fmt(const char *what, ...) {
    Fail(what);
}
void __throw_invalid_argument(const char *what) {
    Fail(what);
}
void __throw_bad_function_call() {
    Fail("an empty std::function called");
}
} // namespace std

#ifdef _WIN32
// mingw's start-up installs a math-error handler that writes its own texts to
// standard error; nothing here reports math errors: the C library's own
// handling (errno) instead, and the handler's texts stay out of the files.
struct _exception;
extern "C" int __cdecl _matherr(struct _exception *);
extern "C" int __cdecl _matherr(struct _exception *) {
    return 0;
}
// Nor do they import data that the start-up would have to patch in place
// (pseudo-relocations): the link refuses any (-Wl,--disable-runtime-pseudo-reloc,
// carried_flags_windows.cmake), so the start-up's relocator, with the
// stdio, the memory-protection calls and the texts it would report through,
// has nothing to do; this one only makes sure of that.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__, __RUNTIME_PSEUDO_RELOC_LIST_END__;
extern "C" void _pei386_runtime_relocator(void);
extern "C" void _pei386_runtime_relocator(void) {
    if (&__RUNTIME_PSEUDO_RELOC_LIST__ != &__RUNTIME_PSEUDO_RELOC_LIST_END__)
        std::abort();
}
#endif
