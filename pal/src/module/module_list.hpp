// The layer's list of loaded modules, kept from one dl_iterate_phdr pass and rebuilt only when the
// dynamic loader's counts of loaded and unloaded objects have changed since. Internal to the layer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zrpal/base/types.hpp"

namespace zrpal { namespace detail {

struct module_segment {
    std::uintptr_t start; // page-aligned
    std::uintptr_t end;   // page-aligned, exclusive
    DWORD protect;        // PAGE_* value
};

struct module_info {
    std::uintptr_t base = 0; // lowest mapped address of the image: the HMODULE
    std::uintptr_t end  = 0; // one past the highest
    std::uintptr_t bias = 0; // load bias: run-time address minus link-time address
    std::string path;        // as the loader recorded it; the executable's from /proc/self/exe
    bool is_executable = false;
    bool has_file      = true; // false for the kernel's vDSO, which has no file
    // Read-only-after-relocation ranges first, then the loaded segments: the first match wins.
    std::vector<module_segment> segments;
};

// Exclusive access to the current module list for as long as the view lives. Building a view checks
// the loader's counts and rebuilds the list when they changed (if the rebuild fails for want of
// memory the previous list stays). Never throws. Holders must not call into the dynamic loader
// (dlopen, dlsym, dlclose) while they hold a view: a library constructor running under the loader's
// lock may be waiting for this one.
class module_list_view {
public:
    module_list_view() noexcept;
    module_list_view(const module_list_view&)            = delete;
    module_list_view& operator=(const module_list_view&) = delete;

    // The module whose image holds `address` within one of its segments, with that segment.
    const module_info* find_address(std::uintptr_t address,
                                    const module_segment** segment = nullptr) const noexcept;
    // The module whose base address is `base`.
    const module_info* find_base(std::uintptr_t base) const noexcept;
    const std::vector<module_info>& modules() const noexcept;
    // Changes whenever the list was rebuilt from a different set of loaded modules.
    std::uint64_t generation() const noexcept;
    // The module that holds this layer's code.
    const module_info* own_module() const noexcept;

private:
    std::unique_lock<std::mutex> lock_;
};

}} // namespace zrpal::detail
