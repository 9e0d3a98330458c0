// frame_symbol_info: the cursor of one symbolic listing over a range of frames, with the module,
// relative name and symbol of the current frame. Opens a symbol-handler session for its lifetime.
#pragma once

#include <cstddef>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag { namespace detail {

// The relative-path text that the module at `module_base`, whose file is `module_path`, exports
// under "<base name>_relative_path" (the base name ends at the first '.' of the file name): null when
// either argument is null, the base name or the symbol name exceeds 256 characters, the module has
// no such export, or the exported pointer does not point at a terminated text in readable memory.
// Never throws.
const char* relative_module_name(const char* module_path, const void* module_base) noexcept;

class frame_symbol_info {
public:
    static constexpr ULONG name_room = 2000;

    // Opens a session of the symbol handler (building it if needed: throws what that throws).
    frame_symbol_info(const void* const* first, const void* const* last);
    // Closes the session.
    ~frame_symbol_info();
    frame_symbol_info(const frame_symbol_info&)            = delete;
    frame_symbol_info& operator=(const frame_symbol_info&) = delete;

    // Moves to the next frame (the first on the first call) and looks it up; false past the last.
    bool step() noexcept;

    const void* frame() const noexcept { return *cursor_; }
    const void* module_base() const noexcept { return module_base_; }
    const char* module_path() const noexcept { return module_path_; }
    const char* relative_name() const noexcept { return relative_name_; }
    bool module_known() const noexcept { return module_known_; }
    bool symbol_found() const noexcept { return symbol_found_; }
    DWORD64 displacement() const noexcept { return displacement_; }
    const char* symbol_name() const noexcept { return symbol().Name; }

private:
    SYMBOL_INFO& symbol() noexcept { return *reinterpret_cast<SYMBOL_INFO*>(symbol_storage_); }
    const SYMBOL_INFO& symbol() const noexcept
    {
        return *reinterpret_cast<const SYMBOL_INFO*>(symbol_storage_);
    }

    const void* const* first_;
    const void* const* last_;
    const void* const* cursor_ = nullptr;
    const void* module_base_   = nullptr;
    char module_path_[260];
    const char* relative_name_ = nullptr;
    bool module_known_         = false;
    // Of the previous frame, whose module_base_ and module_path_ are still held.
    bool previous_module_known_         = false;
    const char* previous_relative_name_ = nullptr;
    bool symbol_found_                  = false;
    DWORD64 displacement_               = 0;
    alignas(SYMBOL_INFO) unsigned char symbol_storage_[sizeof(SYMBOL_INFO) + name_room];
};

}}}} // namespace foundation::core::diag::detail
