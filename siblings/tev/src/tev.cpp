// The heap entry points of the process, reported to the registered event function.
//
// Everything here may run before main, before any constructor of this library, on any thread and
// inside the dynamic loader: all state is constant-initialised, the thread's state is an
// initial-exec thread-local (reaching it never allocates), and nothing on the path of an event
// allocates or locks apart from what the event function does.
#include "zrtev/tev.hpp"

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>

extern "C" {
// The C library's own heap functions, which the definitions below forward to.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

constexpr std::uint32_t kind_malloc  = 0;
constexpr std::uint32_t kind_calloc  = 1;
constexpr std::uint32_t kind_realloc = 2;
constexpr std::uint32_t kind_free    = 3;

// Frames kept for an event, and room for this library's own frames on top of them.
constexpr int max_frames = 64;
constexpr int own_frames = 4;

using backtrace_function = int (*)(void** frames, int size);

std::atomic<tev_event_function> event_function{nullptr};
std::atomic<unsigned> stack_kinds{0};
std::atomic<backtrace_function> unwind_backtrace{nullptr};
// 0 not tried, 1 being loaded, 2 done (loaded or not).
std::atomic<int> unwinder_state{0};
// This library's own image, whose frames are left out of the stacks.
std::atomic<std::uintptr_t> own_begin{0};
std::atomic<std::uintptr_t> own_end{0};

struct thread_state {
    bool in_event;
    void* frames[max_frames + own_frames];
};
thread_local thread_state self;

int find_own_image(dl_phdr_info* info, std::size_t, void*) noexcept
{
    const auto probe  = reinterpret_cast<std::uintptr_t>(&tev_init);
    std::uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        lo                         = begin < lo ? begin : lo;
        hi                         = begin + segment.p_memsz > hi ? begin + segment.p_memsz : hi;
    }
    if (probe < lo || probe >= hi)
        return 0;
    own_begin.store(lo, std::memory_order_relaxed);
    own_end.store(hi, std::memory_order_relaxed);
    return 1;
}

// Loads libunwind privately (its unwinder must not replace the one of C++ exceptions), once.
void load_unwinder() noexcept
{
    int expected = 0;
    if (!unwinder_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return;
    dl_iterate_phdr(&find_own_image, nullptr);
    if (void* module = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL))
        if (void* function = dlsym(module, "unw_backtrace"))
            unwind_backtrace.store(reinterpret_cast<backtrace_function>(function), std::memory_order_release);
    unwinder_state.store(2, std::memory_order_release);
}

bool is_own(const void* address) noexcept
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= own_begin.load(std::memory_order_relaxed) && at < own_end.load(std::memory_order_relaxed);
}

inline void capture_stack(std::uint32_t kind, tev_event_args& args, thread_state& state) noexcept
{
    if ((stack_kinds.load(std::memory_order_relaxed) & (1u << kind)) == 0)
        return;
    const backtrace_function walk = unwind_backtrace.load(std::memory_order_acquire);
    if (walk == nullptr)
        return;
    const int count = walk(state.frames, max_frames + own_frames);
    int first       = 0;
    while (first < count && is_own(state.frames[first]))
        ++first;
    const int kept   = count - first < max_frames ? count - first : max_frames;
    args.frame_count = static_cast<std::uint64_t>(kept);
    args.frames      = state.frames + first;
}

// Runs `operation` between the two events of one call when an event function is registered and
// the thread is not already inside one.
template <class Operation>
inline void* observed(std::uint32_t kind, void* in, std::size_t size, std::size_t count,
                      Operation operation) noexcept
{
    const tev_event_function function = event_function.load(std::memory_order_acquire);
    if (__builtin_expect(function == nullptr, 1))
        return operation();
    thread_state& state = self;
    if (state.in_event)
        return operation();
    state.in_event         = true;
    const int caller_errno = errno;
    tev_event event{kind, 0, {in, size, count, nullptr, 0, nullptr, nullptr}};
    capture_stack(kind, event.args, state);
    function(&event);
    errno                  = caller_errno;
    void* out              = operation();
    const int code         = errno;
    event.phase            = 1;
    event.args.out_pointer = out;
    function(&event);
    errno          = code;
    state.in_event = false;
    return out;
}

bool valid_alignment(std::size_t alignment) noexcept
{
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
}

void clear_in_child() noexcept
{
    event_function.store(nullptr, std::memory_order_relaxed);
}

__attribute__((constructor)) void register_fork_handler() noexcept
{
    pthread_atfork(nullptr, nullptr, &clear_in_child);
}

} // namespace

extern "C" {

ZRTEV_API void* malloc(std::size_t size) noexcept
{
    return observed(kind_malloc, nullptr, size, 0, [size] { return __libc_malloc(size); });
}

ZRTEV_API void* calloc(std::size_t count, std::size_t size) noexcept
{
    return observed(kind_calloc, nullptr, size, count, [count, size] { return __libc_calloc(count, size); });
}

ZRTEV_API void* realloc(void* block, std::size_t size) noexcept
{
    return observed(kind_realloc, block, size, 0, [block, size] { return __libc_realloc(block, size); });
}

ZRTEV_API void free(void* block) noexcept
{
    observed(kind_free, block, 0, 0, [block]() -> void* {
        __libc_free(block);
        return nullptr;
    });
}

ZRTEV_API void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    return observed(kind_malloc, nullptr, size, 0,
                    [alignment, size] { return __libc_memalign(alignment, size); });
}

ZRTEV_API void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    return observed(kind_malloc, nullptr, size, 0,
                    [alignment, size] { return __libc_memalign(alignment, size); });
}

ZRTEV_API int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    if (!valid_alignment(alignment))
        return EINVAL;
    const int caller_errno = errno;
    void* block            = observed(kind_malloc, nullptr, size, 0,
                                      [alignment, size] { return __libc_memalign(alignment, size); });
    errno                  = caller_errno;
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}

ZRTEV_API void* valloc(std::size_t size) noexcept
{
    return observed(kind_malloc, nullptr, size, 0, [size] { return __libc_valloc(size); });
}

ZRTEV_API void* pvalloc(std::size_t size) noexcept
{
    return observed(kind_malloc, nullptr, size, 0, [size] { return __libc_pvalloc(size); });
}

ZRTEV_API void tev_set_event_fcnP(tev_event_function function)
{
    event_function.store(function, std::memory_order_release);
}

ZRTEV_API void tev_collect_stacks(const std::bitset<4>* kinds)
{
    const unsigned mask = kinds == nullptr ? 0u : static_cast<unsigned>(kinds->to_ulong());
    if (mask != 0 && !self.in_event)
        load_unwinder();
    stack_kinds.store(mask, std::memory_order_relaxed);
}

ZRTEV_API int tev_init()
{
    load_unwinder();
    const bool serves_the_heap = is_own(dlsym(RTLD_DEFAULT, "malloc"));
    return serves_the_heap && unwind_backtrace.load(std::memory_order_acquire) != nullptr ? 0 : -1;
}

ZRTEV_API void tev_disable()
{
    event_function.store(nullptr, std::memory_order_release);
    stack_kinds.store(0, std::memory_order_relaxed);
}

ZRTEV_API void* tev_malloc_bypass(std::size_t size)
{
    return __libc_malloc(size);
}

ZRTEV_API void* tev_calloc_bypass(std::size_t count, std::size_t size)
{
    return __libc_calloc(count, size);
}

ZRTEV_API void* tev_realloc_bypass(void* block, std::size_t size)
{
    return __libc_realloc(block, size);
}

ZRTEV_API void tev_free_bypass(void* block)
{
    __libc_free(block);
}

} // extern "C"
