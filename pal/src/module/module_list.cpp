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
    layer_mutex mutex{layer_mutex::module_list_slot};
    list_vector<module_info> modules;
    unsigned long long adds = 0, subs = 0; // the loader's counts the list was built from
    bool built               = false;
    std::uint64_t generation = 0;
};

list_state& state() noexcept
{
    // Never destroyed: the layer may be called from other objects' static destructors. In static
    // storage, so that building it never fails.
    alignas(list_state) static unsigned char storage[sizeof(list_state)];
    static list_state* const instance = ::new (static_cast<void*>(storage)) list_state;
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

list_string executable_path()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? list_string(buffer, static_cast<std::size_t>(length)) : list_string();
}

struct build_pass {
    list_vector<module_info> modules;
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
    module.path          = module.is_executable ? executable_path() : list_string(info->dlpi_name);
    module.has_file      = module.is_executable || module.path.find('/') != list_string::npos;
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    list_vector<module_segment> loads;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC)
            module.dynamic = reinterpret_cast<const void*>(info->dlpi_addr + header.p_vaddr);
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

// The names a module's dynamic section gives: its own (DT_SONAME) and those it needs (DT_NEEDED),
// and whether it may never be unloaded (DF_1_NODELETE).
struct dynamic_names {
    list_string soname;
    list_vector<list_string> needed;
    bool no_delete = false;
};

dynamic_names read_dynamic(const dl_phdr_info* info)
{
    dynamic_names names;
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (dynamic == nullptr)
        return names;
    std::uintptr_t strings = 0;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB)
            strings = d->d_un.d_ptr;
        if (d->d_tag == DT_FLAGS_1 && (d->d_un.d_val & DF_1_NODELETE) != 0)
            names.no_delete = true;
    }
    if (strings == 0)
        return names;
    // The loader relocates these entries in place, except in read-only dynamic sections (the vDSO's).
    if (strings < info->dlpi_addr)
        strings += info->dlpi_addr;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_NEEDED)
            names.needed.emplace_back(reinterpret_cast<const char*>(strings + d->d_un.d_val));
        if (d->d_tag == DT_SONAME)
            names.soname = reinterpret_cast<const char*>(strings + d->d_un.d_val);
    }
    return names;
}

int collect_dynamic_names(dl_phdr_info* info, size_t, void* data) noexcept
{
    auto* all = static_cast<list_vector<std::pair<std::uintptr_t, dynamic_names>>*>(data);
    try {
        all->emplace_back(info->dlpi_addr, read_dynamic(info));
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

const char* file_name_of(const list_string& path) noexcept
{
    const std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == list_string::npos ? 0 : slash + 1);
}

// Marks what can never be unloaded: the executable, the vDSO, no-delete objects, and everything the
// executable needs at start, directly or through what it needs (objects loaded at start stay).
void mark_permanent(list_vector<module_info>& modules)
{
    list_vector<std::pair<std::uintptr_t, dynamic_names>> names;
    dl_iterate_phdr(collect_dynamic_names, &names);
    auto names_of = [&](const module_info& m) -> const dynamic_names* {
        for (const auto& n : names)
            if (n.first == m.bias)
                return &n.second;
        return nullptr;
    };
    list_vector<list_string> wanted;
    for (module_info& m : modules) {
        const dynamic_names* n = names_of(m);
        m.permanent            = m.is_executable || !m.has_file || (n != nullptr && n->no_delete);
        if (m.is_executable && n != nullptr)
            wanted = n->needed;
    }
    list_vector<bool> reached(modules.size(), false);
    for (std::size_t i = 0; i < wanted.size(); ++i) // grows while it is walked: a breadth-first closure
        for (std::size_t k = 0; k < modules.size(); ++k) {
            const dynamic_names* n = names_of(modules[k]);
            if (reached[k] ||
                !((n != nullptr && n->soname == wanted[i]) || wanted[i] == file_name_of(modules[k].path)))
                continue;
            reached[k]           = true;
            modules[k].permanent = true;
            if (n != nullptr)
                for (const list_string& more : n->needed)
                    if (std::find(wanted.begin(), wanted.end(), more) == wanted.end())
                        wanted.push_back(more);
        }
}

void rebuild(list_state& s, const loader_counts& counts) noexcept
{
    try {
        build_pass pass;
        dl_iterate_phdr(add_module_callback, &pass);
        if (pass.out_of_memory)
            return;
        for (module_info& m : pass.modules) {
            dl_find_object found;
            if (_dl_find_object(reinterpret_cast<void*>(m.base), &found) == 0)
                m.loader_map = found.dlfo_link_map;
        }
        mark_permanent(pass.modules);
        s.modules = std::move(pass.modules);
        s.adds    = counts.adds;
        s.subs    = counts.subs;
        s.built   = true;
        ++s.generation;
    } catch (const std::bad_alloc&) {
        // The previous list stays; the next view tries again.
    }
}

void refresh_if_counts_changed(list_state& s) noexcept
{
    loader_counts counts;
    dl_iterate_phdr(read_counts, &counts);
    if (!s.built || counts.adds != s.adds || counts.subs != s.subs)
        rebuild(s, counts);
}

// Whether `module` is the one the loader records in `loader_map`: the loader may give a module
// loaded after another was unloaded both its base and the address of its record.
bool is_recorded_by(const module_info& module, const void* loader_map) noexcept
{
    if (module.loader_map != loader_map)
        return false;
    const auto* map = static_cast<const link_map*>(loader_map);
    if (map->l_addr != module.bias)
        return false;
    const bool unnamed = map->l_name == nullptr || map->l_name[0] == '\0';
    return unnamed ? module.is_executable || !module.has_file : module.path == map->l_name;
}

const module_info* entry_at_base(const list_state& s, std::uintptr_t base, const void* loader_map) noexcept
{
    for (const module_info& module : s.modules)
        if (module.base == base && (loader_map == nullptr || is_recorded_by(module, loader_map)))
            return &module;
    return nullptr;
}

// The entry of the module the loader has at `address`, rebuilding the list when it is missing or
// stale. Null when no module holds the address (the kernel's vDSO is looked up in the list).
const module_info* current_module_at(list_state& s, std::uintptr_t address) noexcept
{
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0) {
        refresh_if_counts_changed(s);
        for (const module_info& module : s.modules)
            if (!module.has_file && address >= module.base && address < module.end)
                return &module;
        return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(found.dlfo_map_start);
    if (const module_info* module = entry_at_base(s, base, found.dlfo_link_map))
        return module;
    refresh_if_counts_changed(s);
    return entry_at_base(s, base, nullptr);
}

} // namespace

layer_mutex& module_list_mutex() noexcept
{
    return state().mutex;
}

module_list_view::module_list_view() noexcept : lock_(state().mutex)
{
    if (lock_ && !state().built)
        refresh_if_counts_changed(state());
}

const module_info* module_list_view::find_address(std::uintptr_t address,
                                                  const module_segment** segment) noexcept
{
    if (!lock_)
        return nullptr;
    const module_info* module = current_module_at(state(), address);
    if (module == nullptr)
        return nullptr;
    for (const module_segment& s : module->segments)
        if (address >= s.start && address < s.end) {
            if (segment != nullptr)
                *segment = &s;
            return module;
        }
    return nullptr;
}

const module_info* module_list_view::find_base(std::uintptr_t base) noexcept
{
    if (!lock_)
        return nullptr;
    const module_info* module = current_module_at(state(), base);
    return module != nullptr && module->base == base ? module : nullptr;
}

const list_vector<module_info>& module_list_view::modules() noexcept
{
    static const list_vector<module_info> none;
    if (!lock_)
        return none;
    refresh_if_counts_changed(state());
    return state().modules;
}

std::uint64_t module_list_view::generation() const noexcept
{
    return state().generation;
}

const module_info* module_list_view::own_module() noexcept
{
    return find_address(reinterpret_cast<std::uintptr_t>(&read_counts));
}

namespace {

// The list is built when the layer is loaded, so that the first report of the process finds it.
[[maybe_unused]] const bool built_at_load = static_cast<bool>(module_list_view());

} // namespace

}} // namespace zrpal::detail
