// A program of its own, so that each run is a process's first listing: builds a deep stack of
// static functions, captures 24 of its frames, then times one symbolic listing of them and writes
// the nanoseconds to standard output. "zrfl": the library's listing (its symbol session, lookups
// and format); "peer": what a caller writes with elfutils alone (a libdwfl session over the
// process, a lookup and a demangled name per frame, one line each).
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "fl/diag/stacktrace.hpp"

namespace {

__attribute__((noinline)) void descend(int depth, const std::function<void()>& at_depth)
{
    if (depth <= 0)
        at_depth();
    else
        descend(depth - 1, at_depth);
    __asm__ __volatile__("" ::: "memory");
}

std::size_t peer_listing(void* const* frames, int count)
{
    static char* debuginfo_path           = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                             &debuginfo_path};
    Dwfl* dwfl                            = dwfl_begin(&callbacks);
    dwfl_report_begin(dwfl);
    dwfl_linux_proc_report(dwfl, ::getpid());
    dwfl_report_end(dwfl, nullptr, nullptr);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const auto address  = reinterpret_cast<Dwarf_Addr>(frames[i]);
        Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
        const char* name    = module != nullptr ? dwfl_module_addrname(module, address) : nullptr;
        Dwarf_Addr start    = 0;
        const char* path    = module != nullptr ? dwfl_module_info(module, nullptr, &start, nullptr, nullptr,
                                                                   nullptr, nullptr, nullptr)
                                                : nullptr;
        int status          = 0;
        char* readable = name != nullptr ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
        char line[64];
        std::snprintf(line, sizeof line, "+0x%llx ", static_cast<unsigned long long>(address - start));
        text += path != nullptr ? path : "?";
        text += line;
        text += readable != nullptr ? readable : name != nullptr ? name : "?";
        text += '\n';
        std::free(readable);
    }
    dwfl_end(dwfl);
    return text.size();
}

} // namespace

int main(int argc, char** argv)
{
    const bool peer  = argc > 1 && std::strcmp(argv[1], "peer") == 0;
    std::size_t size = 0;
    std::chrono::steady_clock::duration took{};
    // Both list the same frames, as the library captures them.
    foundation::core::diag::basic_stacktrace<24> trace(0, false);
    descend(30, [&] { trace.capture(0); });
    if (peer) {
        void* frames[24];
        int count = 0;
        for (const void* frame : trace)
            frames[count++] = const_cast<void*>(frame);
        const auto start = std::chrono::steady_clock::now();
        size             = peer_listing(frames, count);
        took             = std::chrono::steady_clock::now() - start;
    } else {
        const auto start = std::chrono::steady_clock::now();
        std::ostringstream out;
        trace.format(out, nullptr);
        size = out.str().size();
        took = std::chrono::steady_clock::now() - start;
    }
    std::printf("%lld %zu\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
                size);
    return size > 0 ? 0 : 1;
}
