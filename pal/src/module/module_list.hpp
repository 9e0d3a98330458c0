// The layer's list of loaded modules, kept from one dl_iterate_phdr pass and rebuilt only when the
// dynamic loader's set of modules changed. Internal to the layer.
#pragma once

#include <cstdint>
#include <utility>

#include "debug/symbol_arena.hpp"
#include "module/layer_mutex.hpp"
#include "zrpal/base/types.hpp"

namespace zrpal { namespace detail {

struct module_segment {
    std::uintptr_t start; // page-aligned
    std::uintptr_t end;   // page-aligned, exclusive
    DWORD protect;        // PAGE_* value
};

// The list's texts and tables live in the module-list arena (see symbol_arena.hpp), so that the
// list is rebuilt also when operator new fails.
using list_string = arena_string<module_list_arena>;
template <class T>
using list_vector = arena_vector<T, module_list_arena>;

struct module_info {
    std::uintptr_t base    = 0;       // lowest mapped address of the image: the HMODULE
    std::uintptr_t end     = 0;       // one past the highest
    std::uintptr_t bias    = 0;       // load bias: run-time address minus link-time address
    const void* loader_map = nullptr; // the loader's record of the module, to tell a reload at the same base
    const void* dynamic    = nullptr; // its dynamic section (an ElfW(Dyn) array) in memory, if it has one
    list_string path;                 // as the loader recorded it; the executable's from /proc/self/exe
    bool is_executable = false;
    bool has_file      = true; // false for the kernel's vDSO, which has no file
    bool permanent =
        false; // can never be unloaded: the executable, what it needs at start, no-delete objects
    // Read-only-after-relocation ranges first, then the loaded segments: the first match wins.
    list_vector<module_segment> segments;
    // Exports looked up so far (0: the module has none of that name); valid while the module is.
    mutable list_vector<std::pair<list_string, std::uintptr_t>> exports;
};

// The mutex of the module list.
layer_mutex& module_list_mutex() noexcept;

// Exclusive access to the module list for as long as the view lives. Lookups by address or base
// check with the loader, lock-free, that the module they find is still the one loaded there, and
// rebuild the list when it is not; modules() rebuilds it when the loader's counts of loaded and
// unloaded objects changed. (A failed rebuild for want of memory keeps the previous list.) Never
// throws. Holders must not call into the dynamic loader (dlopen, dlsym, dlclose) while they hold a
// view: a library constructor running under the loader's lock may be waiting for this one.
//
// A view made on a thread that is already inside the list (a signal handler that interrupted a
// holder) does not get the list: held() is false, lookups find nothing and modules() is empty.
// The list is first built when the layer is loaded.
class module_list_view {
public:
    module_list_view() noexcept;
    module_list_view(const module_list_view&)            = delete;
    module_list_view& operator=(const module_list_view&) = delete;

    // Whether the view got the list.
    explicit operator bool() const noexcept { return static_cast<bool>(lock_); }

    // The module whose image holds `address` within one of its segments, with that segment.
    const module_info* find_address(std::uintptr_t address,
                                    const module_segment** segment = nullptr) noexcept;
    // The module whose base address is `base`.
    const module_info* find_base(std::uintptr_t base) noexcept;
    // Every module, brought up to date.
    const list_vector<module_info>& modules() noexcept;
    // Changes whenever the list was rebuilt.
    std::uint64_t generation() const noexcept;
    // The module that holds this layer's code.
    const module_info* own_module() noexcept;

private:
    layer_lock lock_;
};

}} // namespace zrpal::detail
