/*
 * Resolves a range of frame addresses one by one to their module, the relative path that module
 * exports and a symbol. The constructor readies the shared symbol handler under its lock and the
 * destructor calls its cleanup, so the stepping belongs between the two. Each step() overwrites
 * the current frame's fields, which the accessors read, and reuses the module's results while
 * consecutive frames stay in one module.
 */
#include "fl/diag/frame_symbol_info.hpp"

#include <cstring>

#include "fl/diag/fixed_string.hpp"
#include "fl/diag/symbol_handler.hpp"
#include "fl/diag/symbols.hpp"

namespace foundation { namespace core { namespace diag { namespace detail {

namespace {

// Whether `text` points at a zero-terminated text that lies in committed, readable memory.
bool is_readable_text(const char* text) noexcept
{
    if (text == nullptr)
        return false;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(text, &info, sizeof info) == 0 || info.State != MEM_COMMIT)
        return false;
    constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE;
    if ((info.Protect & readable) == 0)
        return false;
    // The search ends with the region that VirtualQuery described, since the pages after it may be
    // unreadable. With a region of 0x1000 bytes at 0x5000, a text at 0x5ff0 has 16 bytes in which
    // to end.
    const char* region_end = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    return std::memchr(text, '\0', static_cast<std::size_t>(region_end - text)) != nullptr;
}

} // namespace

const char* relative_module_name(const char* module_path, const void* module_base) noexcept
{
    if (module_path == nullptr || module_base == nullptr)
        return nullptr;
    try {
        const char* slash = std::strrchr(module_path, '/');
        const char* name  = slash != nullptr ? slash + 1 : module_path;
        const char* dot   = std::strchr(name, '.');
        const char* stop  = dot != nullptr ? dot : name + std::strlen(name);
        // The suffix below takes 14 characters, so a base name of 243 to 256 passes here but makes
        // append throw, which the catch turns into null.
        if (stop - name > 256)
            return nullptr;
        fixed_string<256> symbol_name(name, stop);
        symbol_name.append("_relative_path");
        const void* variable = symbols::getSymbolAddress(module_base, symbol_name.c_str());
        if (variable == nullptr)
            return nullptr;
        // The export is a pointer variable, so its address is read once to reach the text.
        const char* text = *static_cast<const char* const*>(variable);
        return is_readable_text(text) ? text : nullptr;
    } catch (...) {
        return nullptr;
    }
}

frame_symbol_info::frame_symbol_info(const void* const* first, const void* const* last)
    : first_(first), last_(last)
{
    module_path_[0]         = '\0';
    symbol_storage_[0]      = 0;
    symbol_handler& handler = symbol_handler::get();
    const symbol_handler::scoped_lock guard(handler);
    handler.ensure_initialised();
}

frame_symbol_info::~frame_symbol_info()
{
    symbol_handler::get().cleanup();
}

bool frame_symbol_info::step() noexcept
{
    cursor_ = cursor_ == nullptr ? first_ : cursor_ + 1;
    if (cursor_ >= last_)
        return false;
    module_known_             = false;
    symbol_found_             = false;
    relative_name_            = nullptr;
    displacement_             = 0;
    // Saved before the overwrite below, because the reuse test compares both bases.
    const void* previous_base = module_base_;
    module_base_              = symbols::getModuleAddress(*cursor_);
    // A failed file name lookup is not reused but tried again. When lookups succeed, frames in
    // modules A, A, B, A fetch the path three times.
    if (module_base_ != nullptr && module_base_ == previous_base && previous_module_known_) {
        // The same module as the previous frame's: its file name and relative name are known.
        module_known_  = true;
        relative_name_ = previous_relative_name_;
    } else if (module_base_ != nullptr &&
               GetModuleFileNameA(static_cast<HMODULE>(const_cast<void*>(module_base_)), module_path_,
                                  sizeof module_path_) != 0) {
        module_known_  = true;
        relative_name_ = relative_module_name(module_path_, module_base_);
    }
    previous_module_known_  = module_known_;
    previous_relative_name_ = relative_name_;
    symbol_found_ = symbol_handler::get().find_symbol(*cursor_, &symbol(), name_room, displacement_);
    return true;
}

}}}} // namespace foundation::core::diag::detail
