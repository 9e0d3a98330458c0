#include "zrpal/module/module.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <climits>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "module/module_list.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/crt/multibyte.hpp"
#include "zrpal/thread/thread.hpp"

namespace {

using zrpal::detail::module_info;
using zrpal::detail::module_list_view;

constexpr const char* system_module_name = "kernel32.dll";

// The layer's own system functions that callers look up by name.
struct system_function {
    const char* name;
    FARPROC address;
};

FARPROC system_function_named(const char* name) noexcept
{
    static const system_function table[] = {
        {"GetThreadDescription", zrpal::to_farproc(&GetThreadDescription)},
        {"SetThreadDescription", zrpal::to_farproc(&SetThreadDescription)},
    };
    for (const system_function& f : table)
        if (std::strcmp(f.name, name) == 0)
            return f.address;
    return nullptr;
}

// What a module's references need, copied out of the list so that the loader can be called without
// the list's lock. The path in place: copying it never allocates.
struct module_ref {
    std::uintptr_t base = 0, end = 0;
    char path[PATH_MAX] = {};
    bool is_executable  = false;
    bool has_file       = false;
    bool permanent      = false;
};

// Copies what the loader calls need; the path only for a module that counts references, or when
// `with_path` (a path the loader could not open fails).
bool copy_module(const module_info* module, module_ref& out, bool with_path = false) noexcept
{
    if (module == nullptr)
        return false;
    if (with_path || !module->permanent) {
        if (module->path.size() >= sizeof out.path)
            return false;
        std::memcpy(out.path, module->path.c_str(), module->path.size() + 1);
    }
    out.base          = module->base;
    out.end           = module->end;
    out.is_executable = module->is_executable;
    out.has_file      = module->has_file;
    out.permanent     = module->permanent;
    return true;
}

const char* file_name_of(const zrpal::detail::list_string& path) noexcept
{
    const std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == zrpal::detail::list_string::npos ? 0 : slash + 1);
}

const module_info* find_named(module_list_view& view, const char* name) noexcept
{
    if (name == nullptr) {
        for (const module_info& module : view.modules())
            if (module.is_executable)
                return &module;
        return nullptr;
    }
    if (strcasecmp(name, system_module_name) == 0)
        return view.own_module();
    for (const module_info& module : view.modules())
        if (module.path == name || std::strcmp(file_name_of(module.path), name) == 0)
            return &module;
    return nullptr;
}

// A loader handle with a reference on the module (the executable's needs none), or null.
void* open_module(const module_ref& module, int extra_flags) noexcept
{
    if (module.is_executable)
        return dlopen(nullptr, RTLD_LAZY);
    return dlopen(module.path, RTLD_LAZY | RTLD_NOLOAD | extra_flags);
}

bool counts_references(const module_ref& module) noexcept
{
    return !module.permanent;
}

// What the module's own dynamic symbol table says of an exported name.
enum class table_answer { defined, not_defined, ask_the_loader };

// A run-time address from the dynamic section: the loader relocates these entries in place, except
// in read-only dynamic sections (the vDSO's).
std::uintptr_t dynamic_address(std::uintptr_t value, std::uintptr_t bias) noexcept
{
    return value < bias ? value + bias : value;
}

std::uint32_t gnu_hash_of(const char* name) noexcept
{
    std::uint32_t h = 5381;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c)
        h = h * 33 + *c;
    return h;
}

std::uint32_t elf_hash_of(const char* name) noexcept
{
    std::uint32_t h = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
        h                     = (h << 4) + *c;
        const std::uint32_t g = h & 0xf0000000u;
        h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// Looks `name` up in the dynamic symbol table of `module` as it lies in memory, through its GNU or
// System V hash table, the way the loader finds a module's own definition: no call into the loader,
// no allocation. A definition the loader would have to compute (an indirect function, a thread-local)
// or a module without the tables leaves the answer to the loader.
table_answer find_in_dynamic_table(const module_info& module, const char* name,
                                   std::uintptr_t& address) noexcept
{
    if (module.dynamic == nullptr)
        return table_answer::ask_the_loader;
    const std::uintptr_t bias     = module.bias;
    const ElfW(Sym)* symbols      = nullptr;
    const char* strings           = nullptr;
    const std::uint32_t* gnu_hash = nullptr;
    const std::uint32_t* elf_hash = nullptr;
    const ElfW(Half)* versions    = nullptr;
    for (const auto* d = static_cast<const ElfW(Dyn)*>(module.dynamic); d->d_tag != DT_NULL; ++d) {
        const std::uintptr_t at = dynamic_address(d->d_un.d_ptr, bias);
        switch (d->d_tag) {
        case DT_SYMTAB:
            symbols = reinterpret_cast<const ElfW(Sym)*>(at);
            break;
        case DT_STRTAB:
            strings = reinterpret_cast<const char*>(at);
            break;
        case DT_GNU_HASH:
            gnu_hash = reinterpret_cast<const std::uint32_t*>(at);
            break;
        case DT_HASH:
            elf_hash = reinterpret_cast<const std::uint32_t*>(at);
            break;
        case DT_VERSYM:
            versions = reinterpret_cast<const ElfW(Half)*>(at);
            break;
        default:
            break;
        }
    }
    if (symbols == nullptr || strings == nullptr || (gnu_hash == nullptr && elf_hash == nullptr))
        return table_answer::ask_the_loader;

    bool undecided = false;
    // Whether symbol `index` is the module's own visible definition of `name`.
    auto defines = [&](std::uint32_t index) noexcept {
        const ElfW(Sym)& symbol = symbols[index];
        if (symbol.st_shndx == SHN_UNDEF || std::strcmp(strings + symbol.st_name, name) != 0)
            return false;
        if (versions != nullptr && (versions[index] & 0x8000) != 0) // a hidden, non-default version
            return false;
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)
            return false;
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        if (type != STT_NOTYPE && type != STT_OBJECT && type != STT_FUNC && type != STT_COMMON) {
            undecided = true;
            return false;
        }
        address = symbol.st_shndx == SHN_ABS ? symbol.st_value : bias + symbol.st_value;
        return true;
    };

    if (gnu_hash != nullptr) {
        const std::uint32_t bucket_count = gnu_hash[0], first_symbol = gnu_hash[1], bloom_words = gnu_hash[2];
        if (bucket_count == 0)
            return table_answer::not_defined;
        const auto* buckets = reinterpret_cast<const std::uint32_t*>(
            reinterpret_cast<const ElfW(Addr)*>(gnu_hash + 4) + bloom_words);
        const std::uint32_t* chain = buckets + bucket_count - first_symbol;
        const std::uint32_t hash   = gnu_hash_of(name);
        std::uint32_t index        = buckets[hash % bucket_count];
        if (index >= first_symbol)
            for (;; ++index) {
                if ((chain[index] | 1) == (hash | 1) && defines(index))
                    return table_answer::defined;
                if ((chain[index] & 1) != 0)
                    break;
            }
    } else {
        const std::uint32_t bucket_count = elf_hash[0];
        if (bucket_count == 0)
            return table_answer::not_defined;
        const std::uint32_t* buckets = elf_hash + 2;
        const std::uint32_t* chain   = buckets + bucket_count;
        for (std::uint32_t index = buckets[elf_hash_of(name) % bucket_count]; index != STN_UNDEF;
             index               = chain[index])
            if (defines(index))
                return table_answer::defined;
    }
    return undecided ? table_answer::ask_the_loader : table_answer::not_defined;
}

void remember_export(std::uintptr_t base, const char* name, std::uintptr_t address) noexcept
{
    module_list_view view;
    if (const module_info* module = view.find_base(base)) {
        try {
            module->exports.emplace_back(name, address);
        } catch (...) {
            // Not remembered: looked up again next time.
        }
    }
}

} // namespace

HMODULE GetModuleHandleA(LPCSTR name) noexcept
{
    module_list_view view;
    const module_info* module = find_named(view, name);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(module->base);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) noexcept
{
    if (module == nullptr || ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0 &&
                              (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    module_ref found;
    {
        module_list_view view;
        const module_info* info = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0
                                      ? view.find_address(reinterpret_cast<std::uintptr_t>(name))
                                      : find_named(view, name);
        if (!copy_module(info, found)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    }
    if (counts_references(found) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0) {
        const bool pin = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
        void* handle   = open_module(found, pin ? RTLD_NODELETE : 0);
        if (handle == nullptr) { // unloaded meanwhile
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (pin)
            dlclose(handle); // RTLD_NODELETE stays; the reference is not needed
    }
    *module = reinterpret_cast<HMODULE>(found.base);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) noexcept
{
    module_list_view view;
    const module_info* info = module == nullptr ? find_named(view, nullptr)
                                                : view.find_base(reinterpret_cast<std::uintptr_t>(module));
    if (info == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (size == 0 || buffer == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::size_t length = info->path.size();
    if (length >= size) {
        std::memcpy(buffer, info->path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, info->path.c_str(), length + 1);
    return static_cast<DWORD>(length);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) noexcept
{
    char path[PATH_MAX + 1];
    if (module == nullptr) {
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length < 0)
            return 0;
        path[length] = '\0';
    } else {
        const DWORD length = GetModuleFileNameA(module, path, sizeof path);
        if (length == 0)
            return 0;
        if (length == sizeof path) { // longer than any path the system opens
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    if (size == 0 || buffer == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::size_t converted = 0;
    switch (mbstowcs_s(&converted, buffer, size, path, _TRUNCATE)) {
    case 0:
        return static_cast<DWORD>(converted - 1);
    case STRUNCATE:
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    default:
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) noexcept
{
    if (name == nullptr || reinterpret_cast<std::uintptr_t>(name) < 0x10000) { // null or an ordinal
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    module_ref found;
    std::uintptr_t address = 0;
    bool remembered        = false;
    {
        module_list_view view;
        const module_info* info = view.find_base(reinterpret_cast<std::uintptr_t>(module));
        if (info == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        if (info == view.own_module())
            if (FARPROC own = system_function_named(name))
                return own;
        for (const auto& entry : info->exports)
            if (entry.first == name) {
                address    = entry.second;
                remembered = true;
                break;
            }
        if (!remembered) {
            const table_answer answer = find_in_dynamic_table(*info, name, address);
            if (answer != table_answer::ask_the_loader) {
                if (answer == table_answer::not_defined || address < info->base || address >= info->end)
                    address = 0;
                try {
                    info->exports.emplace_back(name, address);
                } catch (...) {
                    // Not remembered: looked up again next time.
                }
                remembered = true;
            }
        }
        if (!remembered && !copy_module(info, found, true)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    if (!remembered) {
        void* handle = open_module(found, 0);
        if (handle == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        address = reinterpret_cast<std::uintptr_t>(dlsym(handle, name));
        dlclose(handle);
        if (address < found.base || address >= found.end) // resolved into another module, or not at all
            address = 0;
        remember_export(found.base, name, address);
    }
    if (address == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) noexcept
{
    module_ref found;
    {
        module_list_view view;
        if (!copy_module(view.find_base(reinterpret_cast<std::uintptr_t>(module)), found)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    }
    if (!counts_references(found))
        return TRUE;
    void* handle = open_module(found, 0);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    dlclose(handle); // the reference just taken
    dlclose(handle); // the one GetModuleHandleExA added
    return TRUE;
}
