/*
 * Names the exception being handled and demangles type names through the C++ ABI runtime.
 */
#include "zrpal/crt/type_name.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace zrpal {

// The name is still mangled and belongs to the runtime; null when no exception is being handled.
const char* current_exception_type_name() noexcept
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? type->name() : nullptr;
}

// The caller releases the result with std::free.
char* demangle_name(const char* name, bool* out_of_memory) noexcept
{
    if (out_of_memory != nullptr)
        *out_of_memory = false;
    if (name == nullptr)
        return nullptr;
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Status -1 means allocation failed; an invalid name returns null with the flag false.
    if (out_of_memory != nullptr)
        *out_of_memory = status == -1;
    if (status != 0) {
        std::free(text);
        return nullptr;
    }
    return text;
}

} // namespace zrpal
