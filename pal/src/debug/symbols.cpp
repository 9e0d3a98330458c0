#include "zrpal/debug/symbols.hpp"

#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug/symbol_arena.hpp"
#include "module/layer_mutex.hpp"
#include "module/module_list.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/crt/type_name.hpp"
#include "zrpal/thread/thread.hpp"

namespace {

using zrpal::detail::arena_allocator;
using zrpal::detail::layer_lock;
using zrpal::detail::layer_mutex;

// One symbol of a module's table, at its run-time address.
struct symbol_entry {
    std::uintptr_t address;
    std::uintptr_t size;
    const char* name; // in the module's string table
    unsigned rank;    // lower wins among symbols at one address
    unsigned order;   // position in the module's table, which decides between equal ranks
    bool function;
};

// A module's function and object symbols, read on its first lookup in the order of its table, and
// sorted by address once the module has had sorted_after lookups: a module met by one listing is
// searched through, which costs a fraction of a sort, and the modules that are looked up often get
// a binary search.
struct symbol_index {
    static constexpr unsigned sorted_after = 16;

    zrpal::detail::arena_vector<symbol_entry, zrpal::detail::symbol_cache_arena> entries;
    bool sorted      = false;
    bool has_file    = true; // false when the module's file could not be read (gone since it was loaded)
    unsigned lookups = 0;
};

// Whether `a` speaks for its address rather than `b` at the same address.
bool better(const symbol_entry& a, const symbol_entry& b) noexcept
{
    return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
}

symbol_index build_index(Dwfl_Module* module)
{
    symbol_index index;
    const int count = dwfl_module_getsymtab(module);
    index.has_file  = count >= 0;
    if (count > 1)
        index.entries.reserve(static_cast<std::size_t>(count - 1));
    for (int i = 1; i < count; ++i) {
        GElf_Sym symbol;
        GElf_Addr address = 0;
        GElf_Word section = 0;
        const char* name  = dwfl_module_getsym_info(module, i, &symbol, &address, &section, nullptr, nullptr);
        const int type    = GELF_ST_TYPE(symbol.st_info);
        if (name == nullptr || name[0] == '\0' || section == SHN_UNDEF || address == 0 ||
            (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC))
            continue;
        const int binding = GELF_ST_BIND(symbol.st_info);
        // Among aliases: sized before sizeless, the public spelling before the reserved one ("getpid"
        // before "__getpid"), then global before weak before local; the first in the table among equals.
        const unsigned rank = (symbol.st_size == 0 ? 8u : 0u) + (name[0] == '_' && name[1] != 'Z' ? 4u : 0u) +
                              (binding == STB_GLOBAL ? 0u
                               : binding == STB_WEAK ? 1u
                                                     : 2u);
        index.entries.push_back(
            {address, symbol.st_size, name, rank, static_cast<unsigned>(i), type != STT_OBJECT});
    }
    return index;
}

// Sorts the entries by address, keeping the best symbol of each address. Allocates nothing.
void sort_index(symbol_index& index) noexcept
{
    auto& entries = index.entries;
    std::sort(entries.begin(), entries.end(), [](const symbol_entry& a, const symbol_entry& b) {
        return a.address != b.address ? a.address < b.address : better(a, b);
    });
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const symbol_entry& a, const symbol_entry& b) { return a.address == b.address; }),
        entries.end());
    index.sorted = true;
}

// Whether `candidate` (the nearest symbol at or below `address`) holds it: when its size reaches the
// address (a symbol without size holds everything up to the next one). The address just past a
// symbol's last byte still belongs to it when no other symbol starts there: it is the return address
// of a call that ends the function, a call to a function that never returns.
bool holds(const symbol_entry& candidate, std::uintptr_t address) noexcept
{
    return candidate.size == 0 || address - candidate.address <= candidate.size;
}

// The symbol that holds `address`, or null. Sorts the index once it has had enough lookups.
// Allocates nothing.
const symbol_entry* find_in(symbol_index& index, std::uintptr_t address) noexcept
{
    if (!index.sorted && ++index.lookups >= symbol_index::sorted_after)
        sort_index(index);
    const auto& entries           = index.entries;
    const symbol_entry* candidate = nullptr;
    if (index.sorted) {
        auto after = std::upper_bound(entries.begin(), entries.end(), address,
                                      [](std::uintptr_t a, const symbol_entry& e) { return a < e.address; });
        if (after != entries.begin())
            candidate = &*(after - 1);
    } else {
        for (const symbol_entry& entry : entries)
            if (entry.address <= address &&
                (candidate == nullptr || entry.address > candidate->address ||
                 (entry.address == candidate->address && better(entry, *candidate))))
                candidate = &entry;
    }
    return candidate != nullptr && holds(*candidate, address) ? candidate : nullptr;
}

using arena_string = zrpal::detail::arena_string<zrpal::detail::symbol_cache_arena>;
template <class Key, class Value>
using arena_map =
    std::unordered_map<Key, Value, std::hash<Key>, std::equal_to<Key>,
                       arena_allocator<std::pair<const Key, Value>, zrpal::detail::symbol_cache_arena>>;

// The cache of symbol tables, kept for the life of the process. Its containers live in the
// symbol arena.
struct symbol_cache {
    layer_mutex mutex{layer_mutex::symbol_cache_slot};
    DWORD options            = SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS;
    bool in_session          = false;
    bool refresh_due         = false; // the session's first lookup brings the module list up to date
    Dwfl* dwfl               = nullptr;
    std::uint64_t built_from = 0; // generation of the module list the session's modules came from
    // Names as callers see them (see readable) by the address of the name in the module's string
    // table (stable for as long as `dwfl` lives).
    arena_map<const char*, arena_string> undecorated;
    arena_map<Dwfl_Module*, symbol_index> indexes;
    // The module of the last lookup, which the next one most often hits again.
    Dwfl_Module* last_module = nullptr;
    symbol_index* last_index = nullptr; // of last_module, once built
    Dwarf_Addr last_start = 0, last_end = 0;

    void rebuild() noexcept;
    const arena_string* readable(const char* name) noexcept;
    Dwfl_Module* module_at(Dwarf_Addr address) noexcept;
};

symbol_cache& cache() noexcept
{
    // Never destroyed; in static storage, so that building it never fails.
    alignas(symbol_cache) static unsigned char storage[sizeof(symbol_cache)];
    static symbol_cache* const instance = ::new (static_cast<void*>(storage)) symbol_cache;
    return *instance;
}

// Built when the layer is loaded.
[[maybe_unused]] const symbol_cache& built_at_load = cache();

// The separate debug file of `module` by its build id, where the distribution's debug packages put
// it (/usr/lib/debug/.build-id/xx/yyyy.debug), opened close-on-exec; -1 when there is none. Debug
// links are not followed: elfutils' own search opens files that children would inherit.
int find_debuginfo_by_build_id(Dwfl_Module* module, void**, const char*, Dwarf_Addr, const char*, const char*,
                               GElf_Word, char** debuginfo_file_name)
{
    const unsigned char* bits = nullptr;
    GElf_Addr where           = 0;
    const int length          = dwfl_module_build_id(module, &bits, &where);
    constexpr int longest     = 64;
    if (length < 2 || length > longest)
        return -1;
    static const char prefix[] = "/usr/lib/debug/.build-id/";
    char path[sizeof prefix + 2 * longest + 8];
    char* out = std::copy(prefix, prefix + sizeof prefix - 1, path);
    for (int i = 0; i < length; ++i) {
        *out++ = "0123456789abcdef"[bits[i] >> 4];
        *out++ = "0123456789abcdef"[bits[i] & 0xF];
        if (i == 0)
            *out++ = '/';
    }
    std::strcpy(out, ".debug");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && debuginfo_file_name != nullptr)
        *debuginfo_file_name = ::strdup(path); // optional: elfutils frees it
    return fd;
}

// The file of a module reported by its path (as its name), opened close-on-exec when elfutils first
// needs it (its own callback would open it without).
int find_elf_by_path(Dwfl_Module*, void**, const char* path, Dwarf_Addr, char** file_name, Elf** elf)
{
    *elf         = nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && file_name != nullptr)
        *file_name = ::strdup(path); // optional: elfutils frees it
    return fd;
}

char* no_debuginfo_path        = nullptr;
const Dwfl_Callbacks callbacks = {find_elf_by_path, find_debuginfo_by_build_id, nullptr, &no_debuginfo_path};

void symbol_cache::rebuild() noexcept
{
    // The list stays locked while elfutils reads the modules' headers: it calls no loader function.
    zrpal::detail::module_list_view view;
    if (!view)
        return; // keep what there is
    const auto& current            = view.modules();
    const std::uint64_t generation = view.generation();
    if (dwfl != nullptr && generation == built_from)
        return;
    Dwfl* fresh = dwfl_begin(&callbacks);
    if (fresh == nullptr)
        return;
    dwfl_report_begin(fresh);
    // By address range only: a module's file is opened and read when a lookup first lands in it.
    for (const zrpal::detail::module_info& m : current)
        if (m.has_file && !m.path.empty())
            dwfl_report_module(fresh, m.path.c_str(), m.base, m.end);
    dwfl_report_end(fresh, nullptr, nullptr);
    undecorated.clear();
    indexes.clear();
    last_module = nullptr;
    last_index  = nullptr;
    if (dwfl != nullptr)
        dwfl_end(dwfl);
    dwfl       = fresh;
    built_from = generation;
}

// The name without the version a dynamic symbol may carry ("name@@VERSION"), undecorated when the
// options ask for it; null when there is no memory for it (then nothing is remembered, so that a
// later lookup undecorates it).
const arena_string* symbol_cache::readable(const char* name) noexcept
{
    const auto found = undecorated.find(name);
    if (found != undecorated.end())
        return &found->second;
    try {
        const char* version = std::strchr(name, '@'); // decorated names hold none
        arena_string text   = version != nullptr ? arena_string(name, version) : arena_string(name);
        if ((options & SYMOPT_UNDNAME) != 0 && text.compare(0, 2, "_Z") == 0) {
            bool out_of_memory = false;
            char* plain        = zrpal::demangle_name(text.c_str(), &out_of_memory);
            if (out_of_memory)
                return nullptr;
            if (plain != nullptr) {
                try {
                    text = plain;
                } catch (...) {
                    std::free(plain);
                    throw;
                }
                std::free(plain);
            }
        }
        return &undecorated.emplace(name, std::move(text)).first->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Dwfl_Module* symbol_cache::module_at(Dwarf_Addr address) noexcept
{
    if (last_module != nullptr && address >= last_start && address < last_end)
        return last_module;
    Dwfl_Module* module = dwfl != nullptr ? dwfl_addrmodule(dwfl, address) : nullptr;
    if (module != nullptr) {
        last_module = module;
        last_index  = nullptr;
        dwfl_module_info(module, nullptr, &last_start, &last_end, nullptr, nullptr, nullptr, nullptr);
    }
    return module;
}

bool is_this_process(HANDLE process) noexcept
{
    if (process == GetCurrentProcess())
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// Whether the cache is locked by `guard`, and the call is for the open session of `process`;
// else false with the last error set.
bool in_session(HANDLE process, const layer_lock& guard) noexcept
{
    if (!is_this_process(process))
        return false;
    if (!guard) {
        SetLastError(ERROR_POSSIBLE_DEADLOCK);
        return false;
    }
    if (!cache().in_session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

} // namespace

DWORD SymGetOptions() noexcept
{
    symbol_cache& c = cache();
    const layer_lock guard(c.mutex);
    return c.options; // without the lock, as the interrupted thread left them
}

DWORD SymSetOptions(DWORD options) noexcept
{
    symbol_cache& c = cache();
    const layer_lock guard(c.mutex);
    if (!guard)
        return c.options;
    if ((c.options & SYMOPT_UNDNAME) != (options & SYMOPT_UNDNAME))
        c.undecorated.clear();
    c.options = options;
    return c.options;
}

BOOL SymInitialize(HANDLE process, LPCSTR, BOOL invade_process) noexcept
{
    if (!is_this_process(process))
        return FALSE;
    symbol_cache& c = cache();
    const layer_lock guard(c.mutex);
    if (!guard) {
        SetLastError(ERROR_POSSIBLE_DEADLOCK);
        return FALSE;
    }
    if (c.in_session) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // Brought up to date by the first lookup of the session: a session without lookups (a stack
    // walk) does not look at the loader's list at all.
    c.refresh_due = invade_process != FALSE || c.dwfl == nullptr;
    c.in_session  = true;
    return TRUE;
}

BOOL SymCleanup(HANDLE process) noexcept
{
    const layer_lock guard(cache().mutex);
    if (!in_session(process, guard))
        return FALSE;
    cache().in_session = false;
    return TRUE;
}

BOOL SymFromAddr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol) noexcept
{
    if (symbol == nullptr || symbol->SizeOfStruct != sizeof(SYMBOL_INFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const layer_lock guard(cache().mutex);
    if (!in_session(process, guard))
        return FALSE;
    symbol_cache& c = cache();
    if (c.refresh_due) {
        c.rebuild();
        c.refresh_due = false;
    }
    Dwfl_Module* module = c.module_at(address);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    const symbol_entry* found = nullptr;
    try {
        if (c.last_index == nullptr) {
            auto index = c.indexes.find(module);
            if (index == c.indexes.end()) {
                index = c.indexes.emplace(module, build_index(module)).first;
            }
            c.last_index = &index->second; // unordered_map elements stay where they are
        }
        if (!c.last_index->has_file) {
            SetLastError(ERROR_MOD_NOT_FOUND); // as for a module without a file
            return FALSE;
        }
        found = find_in(*c.last_index, static_cast<std::uintptr_t>(address));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    const DWORD64 offset          = address - found->address;
    const Dwarf_Addr module_start = c.last_start;
    const arena_string* text      = c.readable(found->name);

    symbol->TypeIndex = 0;
    symbol->Index     = 0;
    symbol->Size      = static_cast<ULONG>(found->size);
    symbol->ModBase   = module_start;
    symbol->Flags     = 0;
    symbol->Value     = address - offset;
    symbol->Address   = address - offset;
    symbol->Register  = 0;
    symbol->Scope     = 0;
    symbol->Tag       = found->function ? SymTagFunction : SymTagData;
    symbol->NameLen   = 0;
    if (symbol->MaxNameLen > 0) {
        const char* name         = text != nullptr ? text->data() : found->name;
        const char* version      = text != nullptr ? nullptr : std::strchr(found->name, '@');
        const std::size_t full   = text != nullptr      ? text->size()
                                   : version != nullptr ? static_cast<std::size_t>(version - found->name)
                                                        : std::strlen(found->name);
        const std::size_t length = std::min<std::size_t>(full, symbol->MaxNameLen - 1);
        std::memcpy(symbol->Name, name, length);
        symbol->Name[length] = '\0';
        symbol->NameLen      = static_cast<ULONG>(length);
    }
    if (displacement != nullptr)
        *displacement = offset;
    return TRUE;
}

DWORD64 SymGetModuleBase64(HANDLE, DWORD64 address) noexcept
{
    zrpal::detail::module_list_view view;
    const zrpal::detail::module_info* module = view.find_address(static_cast<std::uintptr_t>(address));
    return module != nullptr ? module->base : 0;
}

namespace zrpal {

bool try_hold_symbol_layer(DWORD timeout_ms) noexcept
{
    // The module list is not held across the report: the report's module calls lock it one by one,
    // as every caller does, because a library constructor running under the loader's lock may
    // wait for it while the report calls the loader.
    if (detail::module_list_mutex().entered_by_this_thread())
        return false;
    return cache().mutex.try_hold(timeout_ms);
}

void release_symbol_layer() noexcept
{
    cache().mutex.release();
}

bool symbol_layer_entered_by_this_thread() noexcept
{
    return detail::module_list_mutex().entered_by_this_thread() || cache().mutex.entered_by_this_thread();
}

} // namespace zrpal

PVOID SymFunctionTableAccess64(HANDLE, DWORD64 address) noexcept
{
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0)
        return nullptr;
    return found.dlfo_eh_frame;
}

DWORD UnDecorateSymbolName(LPCSTR name, LPSTR output, DWORD size, DWORD) noexcept
{
    if (name == nullptr || output == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char* text = zrpal::demangle_name(name);
    if (text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(output, text, length);
    output[length] = '\0';
    std::free(text);
    return static_cast<DWORD>(length);
}
