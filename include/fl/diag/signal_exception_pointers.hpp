// signal_exception_pointers: the exception pointers of a signal, for a thread_context built in a
// signal handler. A fault on Linux arrives as a signal; a handler installed with SA_SIGINFO receives
// the signal's information and the interrupted thread's registers, and this object turns them into
// the exception record and register context that thread_context and the termination report take.
//
//     void on_fault(int, siginfo_t* info, void* uc)
//     {
//         const diag::signal_exception_pointers fault(info, uc);
//         const diag::thread_context context(fault.get());
//         ...
//     }
#pragma once

#include "fl/export.hpp"

// The Windows x64 exception pointers, defined by the platform layer; callers that only pass them
// through need no definition.
struct EXCEPTION_POINTERS;

namespace foundation { namespace core { namespace diag {

// The exception record, register context and exception pointers of one signal, stored in the
// object itself. The context holds every general register, the flags, the instruction pointer, the
// CS, FS and GS selectors and, when the signal carried them, the floating-point registers (FXSAVE
// image); the record holds the exception code of the signal (SIGSEGV access violation, SIGBUS in-page
// error, SIGILL illegal instruction, SIGFPE integer division by zero or invalid floating-point
// operation, SIGTRAP breakpoint, any other signal 0xE0000000 plus its number, marked non-continuable),
// the faulting instruction as its address and, for an access violation, whether it wrote (1) or read
// (0) and the address it touched. Not copyable: the pointers point into the object.
class FL_CORE_API signal_exception_pointers {
public:
    // From the second and third arguments of a SA_SIGINFO signal handler (a siginfo_t* and a
    // ucontext_t*, neither null). Async-signal-safe: never allocates, takes no lock, never throws.
    signal_exception_pointers(const void* signal_information, const void* signal_context) noexcept;
    signal_exception_pointers(const signal_exception_pointers&)            = delete;
    signal_exception_pointers& operator=(const signal_exception_pointers&) = delete;

    // The exception pointers, valid as long as this object.
    const EXCEPTION_POINTERS* get() const noexcept;

private:
    alignas(16) unsigned char storage_[1408];
};

}}} // namespace foundation::core::diag
