// Printing the stack of a fault from a SIGSEGV handler: the handler turns the signal's information
// and registers into exception pointers, walks the stack they describe and prints it, then ends the
// process.
#include <csignal>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <unistd.h>

#include "fl/app/fast_exit.hpp"
#include "fl/diag/signal_exception_pointers.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/thread_context.hpp"

namespace {

namespace app  = foundation::core::app;
namespace diag = foundation::core::diag;

// A stream buffer over a fixed array: formatting into it allocates nothing.
class fixed_buffer : public std::streambuf {
public:
    fixed_buffer(char* begin, std::size_t size) { setp(begin, begin + size); }
    std::size_t used() const { return static_cast<std::size_t>(pptr() - pbase()); }
};

void write_out(const char* text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, size);
        if (written <= 0)
            return;
        text += written, size -= static_cast<std::size_t>(written);
    }
}

void on_fault(int, siginfo_t* info, void* signal_context)
{
    // The signal-safe part: exception pointers, register context, the walk and a numeric listing.
    const diag::signal_exception_pointers fault(info, signal_context);
    const diag::thread_context context(fault.get());
    const diag::basic_stacktrace<32> trace(context);

    static char text[8192];
    fixed_buffer buffer(text, sizeof text);
    std::ostream out(&buffer);
    out << "Segmentation fault at address " << info->si_addr << "; the faulting stack:\n";
    trace.format(out << diag::numeric, nullptr);
    write_out(text, buffer.used());

    // Names take the symbol handler's lock and may allocate: fine here, where the fault cannot have
    // interrupted the symbol layer, but not in a handler that may run anywhere.
    fixed_buffer named(text, sizeof text);
    std::ostream named_out(&named);
    named_out << "\nwith names:\n";
    trace.format(named_out << diag::symbolic, nullptr);
    write_out(text, named.used());

    // Returning would run the faulting instruction again.
    app::fast_exit(trace.empty() ? 1 : 0);
}

int* volatile nowhere = nullptr;

__attribute__((noinline)) void store_answer(int* destination)
{
    *destination = 42;
}

__attribute__((noinline)) void compute_and_store()
{
    store_answer(nowhere);
    __asm__ __volatile__("" ::: "memory");
}

} // namespace

int main()
{
    struct sigaction action = {};
    action.sa_sigaction     = on_fault;
    action.sa_flags         = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);

    compute_and_store();
    return 1; // not reached
}
