#include "zrpal/debug/symbols.hpp"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "module/module_list.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/thread/thread.hpp"

namespace {

// The demangled form of a decorated name, or null when it is not one; the caller frees it.
char* demangle(const char* name) noexcept
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0) {
        std::free(text);
        return nullptr;
    }
    return text;
}

// The cache of symbol tables, kept for the life of the process.
struct symbol_cache {
    std::mutex mutex;
    DWORD options    = SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS;
    bool in_session  = false;
    Dwfl* dwfl       = nullptr;
    std::uint64_t built_from = 0; // generation of the module list the session's modules came from
    // Undecorated names by the address of the decorated name in the module's string table (stable
    // for as long as `dwfl` lives).
    std::unordered_map<const char*, std::string> undecorated;

    void rebuild() noexcept;
    const char* readable(const char* name) noexcept;
};

symbol_cache& cache() noexcept
{
    static symbol_cache* const instance = new symbol_cache;
    return *instance;
}

char* no_debuginfo_path = nullptr;
const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                  &no_debuginfo_path};

void symbol_cache::rebuild() noexcept
{
    std::uint64_t generation = 0;
    struct reported {
        std::string name, path;
        std::uintptr_t bias;
    };
    std::vector<reported> modules;
    try {
        const zrpal::detail::module_list_view view;
        generation = view.generation();
        if (dwfl != nullptr && generation == built_from)
            return;
        for (const zrpal::detail::module_info& m : view.modules()) {
            if (!m.has_file || m.path.empty())
                continue;
            const std::size_t slash = m.path.rfind('/');
            modules.push_back({m.path.substr(slash == std::string::npos ? 0 : slash + 1), m.path, m.bias});
        }
    } catch (const std::bad_alloc&) {
        return; // keep what there is
    }
    Dwfl* fresh = dwfl_begin(&callbacks);
    if (fresh == nullptr)
        return;
    dwfl_report_begin(fresh);
    for (const reported& m : modules)
        dwfl_report_elf(fresh, m.name.c_str(), m.path.c_str(), -1, m.bias, false);
    dwfl_report_end(fresh, nullptr, nullptr);
    undecorated.clear();
    if (dwfl != nullptr)
        dwfl_end(dwfl);
    dwfl       = fresh;
    built_from = generation;
}

const char* symbol_cache::readable(const char* name) noexcept
{
    if ((options & SYMOPT_UNDNAME) == 0 || std::strncmp(name, "_Z", 2) != 0)
        return name;
    const auto found = undecorated.find(name);
    if (found != undecorated.end())
        return found->second.c_str();
    char* text = demangle(name);
    if (text == nullptr)
        return name;
    const char* result = name;
    try {
        result = undecorated.emplace(name, text).first->second.c_str();
    } catch (const std::bad_alloc&) {
    }
    std::free(text);
    return result;
}

bool is_this_process(HANDLE process) noexcept
{
    if (process == GetCurrentProcess())
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

} // namespace

DWORD SymGetOptions() noexcept
{
    symbol_cache& c = cache();
    const std::lock_guard<std::mutex> guard(c.mutex);
    return c.options;
}

DWORD SymSetOptions(DWORD options) noexcept
{
    symbol_cache& c = cache();
    const std::lock_guard<std::mutex> guard(c.mutex);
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
    const std::lock_guard<std::mutex> guard(c.mutex);
    if (c.in_session) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (invade_process != FALSE || c.dwfl == nullptr)
        c.rebuild();
    c.in_session = true;
    return TRUE;
}

BOOL SymCleanup(HANDLE process) noexcept
{
    if (!is_this_process(process))
        return FALSE;
    symbol_cache& c = cache();
    const std::lock_guard<std::mutex> guard(c.mutex);
    if (!c.in_session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    c.in_session = false;
    return TRUE;
}

BOOL SymFromAddr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol) noexcept
{
    if (!is_this_process(process))
        return FALSE;
    if (symbol == nullptr || symbol->SizeOfStruct != sizeof(SYMBOL_INFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    symbol_cache& c = cache();
    const std::lock_guard<std::mutex> guard(c.mutex);
    if (!c.in_session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Dwfl_Module* module = c.dwfl != nullptr ? dwfl_addrmodule(c.dwfl, address) : nullptr;
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    GElf_Off offset = 0;
    GElf_Sym elf_symbol;
    const char* name = dwfl_module_addrinfo(module, address, &offset, &elf_symbol, nullptr, nullptr, nullptr);
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    Dwarf_Addr module_start = 0;
    dwfl_module_info(module, nullptr, &module_start, nullptr, nullptr, nullptr, nullptr, nullptr);
    const char* text = c.readable(name);

    symbol->TypeIndex = 0;
    symbol->Index     = 0;
    symbol->Size      = static_cast<ULONG>(elf_symbol.st_size);
    symbol->ModBase   = module_start;
    symbol->Flags     = 0;
    symbol->Value     = address - offset;
    symbol->Address   = address - offset;
    symbol->Register  = 0;
    symbol->Scope     = 0;
    symbol->Tag       = GELF_ST_TYPE(elf_symbol.st_info) == STT_FUNC ? SymTagFunction : SymTagData;
    symbol->NameLen   = 0;
    if (symbol->MaxNameLen > 0) {
        const std::size_t length = std::min<std::size_t>(std::strlen(text), symbol->MaxNameLen - 1);
        std::memcpy(symbol->Name, text, length);
        symbol->Name[length] = '\0';
        symbol->NameLen      = static_cast<ULONG>(length);
    }
    if (displacement != nullptr)
        *displacement = offset;
    return TRUE;
}

DWORD64 SymGetModuleBase64(HANDLE, DWORD64 address) noexcept
{
    const zrpal::detail::module_list_view view;
    const zrpal::detail::module_info* module = view.find_address(static_cast<std::uintptr_t>(address));
    return module != nullptr ? module->base : 0;
}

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
    char* text = demangle(name);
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
