#include "zrpal/memory/mimalloc_heap.hpp"

#include <dlfcn.h>

#include <cerrno>

#include "zrpal/base/last_error.hpp"

namespace zrpal {

namespace {

// Debian's runtime package of mimalloc 2.
constexpr const char* default_soname = "libmimalloc.so.2";

template <class Function>
bool find(void* library, const char* name, Function*& function) noexcept
{
    void* const address = dlsym(library, name);
    if (address == nullptr)
        return false;
    function = reinterpret_cast<Function*>(address);
    return true;
}

struct loaded {
    mimalloc_heap functions{};
    bool available = false;
    DWORD error    = ERROR_SUCCESS;
};

} // namespace

bool load_mimalloc_heap(const char* soname, mimalloc_heap* functions) noexcept
{
    if (soname == nullptr || functions == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // RTLD_LOCAL: the library's malloc, free and operator new stay out of the process's symbol
    // scope, so that nothing but the callers of this table ever reaches mimalloc.
    void* const library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    mimalloc_heap found{};
    if (!find(library, "mi_malloc_aligned", found.malloc_aligned) ||
        !find(library, "mi_calloc_aligned", found.calloc_aligned) ||
        !find(library, "mi_realloc_aligned", found.realloc_aligned) ||
        !find(library, "mi_free", found.free) || !find(library, "mi_is_in_heap_region", found.owns)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    // Its test of its own memory knows only the range where it places its segments; where it cannot
    // place them there (the sanitizers' shadow memory takes that range), it cannot tell its blocks.
    void* const probe = found.malloc_aligned(32, 32);
    const bool tells  = probe != nullptr && found.owns(probe);
    found.free(probe);
    if (!tells) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    *functions = found;
    return true;
}

const mimalloc_heap* mimalloc_heap_functions() noexcept
{
    static const loaded once = [] {
        loaded result;
        result.available = load_mimalloc_heap(default_soname, &result.functions);
        result.error     = result.available ? ERROR_SUCCESS : GetLastError();
        return result;
    }();
    if (!once.available) {
        SetLastError(once.error);
        return nullptr;
    }
    return &once.functions;
}

} // namespace zrpal
