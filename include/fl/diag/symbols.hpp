// Modules and their exported symbols, by address.
#pragma once

#include "fl/export.hpp"

namespace foundation { namespace core { namespace diag { namespace symbols {

// The allocation base of the committed memory region that holds `address` (for an address inside a
// loaded module: the module's base address), else null. Never throws.
FL_CORE_API const void* getModuleAddress(const void* address) noexcept;

// The address of the exported symbol `name` (case-sensitive) of the module that holds `address`,
// else null. Never throws.
FL_CORE_API const void* getSymbolAddress(const void* address, const char* name) noexcept;

}}}} // namespace foundation::core::diag::symbols
