#include "module/module_list.hpp"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>

#include "zrpal/memory/virtual_query.hpp"

namespace zrpal { namespace detail {

namespace {

struct list_state {
    std::mutex mutex;
    std::vector<module_info> modules;
    unsigned long long adds = 0, subs = 0; // the loader's counts the list was built from
    bool built               = false;
    std::uint64_t generation = 0;
};

list_state& state() noexcept
{
    // Never destroyed: the layer may be called from other objects' static destructors.
    static list_state* const instance = new list_state;
    return *instance;
}

struct loader_counts {
    unsigned long long adds = 0, subs = 0;
};

int read_counts(dl_phdr_info* info, size_t, void* data) noexcept
{
    auto* counts = static_cast<loader_counts*>(data);
    counts->adds = info->dlpi_adds;
    counts->subs = info->dlpi_subs;
    return 1; // the counts are the same in every entry: one is enough
}

std::uintptr_t page_down(std::uintptr_t a) noexcept
{
    return a & ~std::uintptr_t(0xFFF);
}
std::uintptr_t page_up(std::uintptr_t a) noexcept
{
    return (a + 0xFFF) & ~std::uintptr_t(0xFFF);
}

DWORD protect_of(ElfW(Word) flags) noexcept
{
    const bool r = (flags & PF_R) != 0, w = (flags & PF_W) != 0, x = (flags & PF_X) != 0;
    if (x)
        return w ? PAGE_EXECUTE_READWRITE : (r ? PAGE_EXECUTE_READ : PAGE_EXECUTE);
    if (w)
        return PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
}

std::string executable_path()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

struct build_pass {
    std::vector<module_info> modules;
    std::size_t entries = 0;
    bool out_of_memory  = false;
};

void add_module(const dl_phdr_info* info, build_pass* pass)
{
    const bool first    = pass->entries++ == 0;
    const bool has_name = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0';
    if (!first && !has_name)
        return;
    module_info module;
    module.bias          = info->dlpi_addr;
    module.is_executable = first && !has_name;
    module.path          = module.is_executable ? executable_path() : std::string(info->dlpi_name);
    module.has_file      = module.is_executable || module.path.find('/') != std::string::npos;
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    std::vector<module_segment> loads;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD && header.p_type != PT_GNU_RELRO)
            continue;
        const std::uintptr_t start = page_down(info->dlpi_addr + header.p_vaddr);
        const std::uintptr_t end   = page_up(info->dlpi_addr + header.p_vaddr + header.p_memsz);
        if (header.p_type == PT_GNU_RELRO) {
            module.segments.push_back(
                {start, page_down(info->dlpi_addr + header.p_vaddr + header.p_memsz), PAGE_READONLY});
            continue;
        }
        loads.push_back({start, end, protect_of(header.p_flags)});
        low  = std::min(low, start);
        high = std::max(high, end);
    }
    if (loads.empty())
        return;
    module.segments.insert(module.segments.end(), loads.begin(), loads.end());
    module.base = low;
    module.end  = high;
    pass->modules.push_back(std::move(module));
}

// No exception may cross the loader's C frames (they hold its lock): a failed allocation ends the pass.
int add_module_callback(dl_phdr_info* info, size_t, void* data) noexcept
{
    auto* pass = static_cast<build_pass*>(data);
    try {
        add_module(info, pass);
        return 0;
    } catch (const std::bad_alloc&) {
        pass->out_of_memory = true;
        return 1;
    }
}

} // namespace

module_list_view::module_list_view() noexcept : lock_(state().mutex)
{
    list_state& s = state();
    loader_counts counts;
    dl_iterate_phdr(read_counts, &counts);
    if (s.built && counts.adds == s.adds && counts.subs == s.subs)
        return;
    try {
        build_pass pass;
        dl_iterate_phdr(add_module_callback, &pass);
        if (pass.out_of_memory)
            return;
        s.modules = std::move(pass.modules);
        s.adds    = counts.adds;
        s.subs    = counts.subs;
        s.built   = true;
        ++s.generation;
    } catch (const std::bad_alloc&) {
        // The previous list stays; the next view tries again.
    }
}

const module_info* module_list_view::find_address(std::uintptr_t address,
                                                  const module_segment** segment) const noexcept
{
    for (const module_info& module : state().modules) {
        if (address < module.base || address >= module.end)
            continue;
        for (const module_segment& s : module.segments)
            if (address >= s.start && address < s.end) {
                if (segment != nullptr)
                    *segment = &s;
                return &module;
            }
    }
    return nullptr;
}

const module_info* module_list_view::find_base(std::uintptr_t base) const noexcept
{
    for (const module_info& module : state().modules)
        if (module.base == base)
            return &module;
    return nullptr;
}

const std::vector<module_info>& module_list_view::modules() const noexcept
{
    return state().modules;
}

std::uint64_t module_list_view::generation() const noexcept
{
    return state().generation;
}

const module_info* module_list_view::own_module() const noexcept
{
    return find_address(reinterpret_cast<std::uintptr_t>(&read_counts));
}

}} // namespace zrpal::detail
