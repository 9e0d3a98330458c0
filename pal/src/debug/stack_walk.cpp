#include "zrpal/debug/stack_walk.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <libunwind.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "module/module_list.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/memory/virtual_query.hpp"

namespace {

// The entry points of libunwind that the layer uses, found by name in the privately loaded library.
struct unwinder {
    int (*backtrace)(void**, int)                    = nullptr;
    int (*init_local)(unw_cursor_t*, unw_context_t*) = nullptr;
    int (*step)(unw_cursor_t*)                       = nullptr;
    int (*get_reg)(unw_cursor_t*, int, unw_word_t*)  = nullptr;
};

enum load_state : int { not_loaded, loading, loaded };

unwinder the_unwinder;
std::atomic<int> unwinder_state{not_loaded};
thread_local bool loading_on_this_thread = false;

template <class F>
void find(void* library, const char* name, F& entry) noexcept
{
    entry = reinterpret_cast<F>(dlsym(library, name));
}

// The unwinder, loading it on first use; null while this thread is loading it (re-entered from an
// allocation hook). Other threads wait for a load under way.
const unwinder* get_unwinder() noexcept
{
    int state = unwinder_state.load(std::memory_order_acquire);
    if (state == loaded)
        return &the_unwinder;
    if (loading_on_this_thread)
        return nullptr;
    while (state != loaded) {
        if (state == not_loaded &&
            unwinder_state.compare_exchange_strong(state, loading, std::memory_order_acq_rel)) {
            loading_on_this_thread = true;
            if (void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL)) {
                unwinder u;
                find(library, "unw_backtrace", u.backtrace);
                find(library, "_ULx86_64_init_local", u.init_local);
                find(library, "_ULx86_64_step", u.step);
                find(library, "_ULx86_64_get_reg", u.get_reg);
                if (u.init_local == nullptr || u.step == nullptr || u.get_reg == nullptr)
                    u.init_local = nullptr, u.step = nullptr, u.get_reg = nullptr;
                the_unwinder = u;
            }
            loading_on_this_thread = false;
            unwinder_state.store(loaded, std::memory_order_release);
            return &the_unwinder;
        }
        sched_yield();
        state = unwinder_state.load(std::memory_order_acquire);
    }
    return &the_unwinder;
}

// Frames of the layer itself at the inner end of a capture: RtlCaptureStackBackTrace's own.
constexpr DWORD own_frames    = 1;
constexpr DWORD capture_limit = 512;

} // namespace

__attribute__((noinline)) WORD RtlCaptureStackBackTrace(DWORD skip, DWORD count, PVOID* frames,
                                                        PDWORD hash) noexcept
{
    if (hash != nullptr)
        *hash = 0;
    if (frames == nullptr || count == 0)
        return 0;
    const unwinder* u = get_unwinder();
    if (u == nullptr)
        return 0;
    count = std::min<DWORD>(count, 0xFFFF);
    void* buffer[capture_limit];
    const DWORD wanted = static_cast<DWORD>(std::min<unsigned long long>(
        static_cast<unsigned long long>(skip) + count + own_frames, capture_limit));
    const int got      = u->backtrace != nullptr ? u->backtrace(buffer, static_cast<int>(wanted))
                                                 : ::backtrace(buffer, static_cast<int>(wanted));
    const DWORD first  = skip + own_frames;
    WORD stored        = 0;
    DWORD sum          = 0;
    for (DWORD i = first; got > 0 && i < static_cast<DWORD>(got) && stored < count; ++i) {
        frames[stored++] = buffer[i];
        sum += static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(buffer[i]));
    }
    if (hash != nullptr)
        *hash = sum;
    // No tail call: this frame must be the innermost one the unwinder sees.
    __asm__ __volatile__("" ::: "memory");
    return stored;
}

namespace {

void context_to_unwinder(const CONTEXT& c, ucontext_t& uc) noexcept
{
    std::memset(&uc, 0, sizeof uc);
    greg_t* g             = uc.uc_mcontext.gregs;
    g[REG_RAX]            = static_cast<greg_t>(c.Rax);
    g[REG_RBX]            = static_cast<greg_t>(c.Rbx);
    g[REG_RCX]            = static_cast<greg_t>(c.Rcx);
    g[REG_RDX]            = static_cast<greg_t>(c.Rdx);
    g[REG_RSI]            = static_cast<greg_t>(c.Rsi);
    g[REG_RDI]            = static_cast<greg_t>(c.Rdi);
    g[REG_RBP]            = static_cast<greg_t>(c.Rbp);
    g[REG_RSP]            = static_cast<greg_t>(c.Rsp);
    g[REG_R8]             = static_cast<greg_t>(c.R8);
    g[REG_R9]             = static_cast<greg_t>(c.R9);
    g[REG_R10]            = static_cast<greg_t>(c.R10);
    g[REG_R11]            = static_cast<greg_t>(c.R11);
    g[REG_R12]            = static_cast<greg_t>(c.R12);
    g[REG_R13]            = static_cast<greg_t>(c.R13);
    g[REG_R14]            = static_cast<greg_t>(c.R14);
    g[REG_R15]            = static_cast<greg_t>(c.R15);
    g[REG_RIP]            = static_cast<greg_t>(c.Rip);
    g[REG_EFL]            = static_cast<greg_t>(c.EFlags);
    uc.uc_mcontext.fpregs = &uc.__fpregs_mem;
}

DWORD64 reg(const unwinder& u, unw_cursor_t& cursor, int which) noexcept
{
    unw_word_t value = 0;
    return u.get_reg(&cursor, which, &value) == 0 ? value : 0;
}

// Whether unwinding from this frame reads only memory that is there: the instruction lies in a
// loaded module and the stack pointer in readable memory.
bool walkable(DWORD64 ip, DWORD64 sp) noexcept
{
    {
        zrpal::detail::module_list_view view;
        if (view.find_address(static_cast<std::uintptr_t>(ip)) == nullptr)
            return false;
    }
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(sp), &info, sizeof info) == 0 || info.State != MEM_COMMIT)
        return false;
    return (info.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE)) !=
           0;
}

void set_flat(ADDRESS64& address, DWORD64 offset) noexcept
{
    address.Offset  = offset;
    address.Segment = 0;
    address.Mode    = AddrModeFlat;
}

} // namespace

BOOL StackWalk64(DWORD machine, HANDLE, HANDLE, LPSTACKFRAME64 frame, PVOID context_record,
                 PREAD_PROCESS_MEMORY_ROUTINE64, PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                 PTRANSLATE_ADDRESS_ROUTINE64) noexcept
{
    if (machine != IMAGE_FILE_MACHINE_AMD64 || frame == nullptr || context_record == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CONTEXT& context = *static_cast<CONTEXT*>(context_record);
    // Reserved[0] counts the frames returned so far: zero on the caller's first call.
    const bool first_call = frame->Reserved[0] == 0;
    const unwinder* u     = get_unwinder();
    const bool can_unwind = u != nullptr && u->init_local != nullptr && walkable(context.Rip, context.Rsp);
    if (!first_call && !can_unwind)
        return FALSE;

    unw_cursor_t cursor;
    ucontext_t registers;
    DWORD64 cfa = 0, next_ip = 0;
    if (can_unwind) {
        context_to_unwinder(context, registers);
        if (u->init_local(&cursor, &registers) < 0) {
            if (!first_call)
                return FALSE;
        } else {
            if (!first_call) {
                if (u->step(&cursor) <= 0)
                    return FALSE;
                context.Rip = reg(*u, cursor, UNW_X86_64_RIP);
                context.Rsp = reg(*u, cursor, UNW_X86_64_RSP);
                context.Rbp = reg(*u, cursor, UNW_X86_64_RBP);
                context.Rbx = reg(*u, cursor, UNW_X86_64_RBX);
                context.R12 = reg(*u, cursor, UNW_X86_64_R12);
                context.R13 = reg(*u, cursor, UNW_X86_64_R13);
                context.R14 = reg(*u, cursor, UNW_X86_64_R14);
                context.R15 = reg(*u, cursor, UNW_X86_64_R15);
                if (context.Rip == 0)
                    return FALSE;
            }
            cfa               = reg(*u, cursor, UNW_X86_64_CFA);
            unw_cursor_t peek = cursor;
            if (u->step(&peek) > 0)
                next_ip = reg(*u, peek, UNW_X86_64_RIP);
        }
    }
    set_flat(frame->AddrPC, context.Rip);
    set_flat(frame->AddrReturn, next_ip);
    set_flat(frame->AddrFrame, cfa != 0 ? cfa : context.Rsp + 8);
    set_flat(frame->AddrStack, context.Rsp);
    frame->Reserved[0] += 1;
    return TRUE;
}
