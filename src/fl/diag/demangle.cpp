#include "fl/diag/demangle.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "fl/diag/lazy_instance.hpp"
#include "fl/diag/windows/safe_mutex.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag {

namespace detail {

namespace {

lazy_instance<windows::safe_mutex> demangler_lock;

} // namespace

std::string demangle_typeid_name(const char* name, bool throw_on_error)
{
    if (name == nullptr || name[0] == '\0') {
        if (throw_on_error)
            throw std::invalid_argument("<null>");
        return std::string();
    }
    std::string result(name);
    const std::lock_guard<windows::safe_mutex> guard(demangler_lock.get());
    char buffer[1024];
    if (UnDecorateSymbolName(name, buffer, sizeof buffer, UNDNAME_COMPLETE) != 0)
        result = buffer;
    else if (throw_on_error)
        throw std::invalid_argument(name);
    return result;
}

} // namespace detail

namespace {

// Readable names of the types seen so far, never freed, so that the texts handed out stay valid.
// A lock-free list: nodes are only ever pushed at the front.
struct type_name_node {
    const std::type_info* type;
    const char* name;
    type_name_node* next;
};

std::atomic<type_name_node*> type_names{nullptr};

const char* cached_name(const std::type_info* type) noexcept
{
    for (type_name_node* node = type_names.load(std::memory_order_acquire); node != nullptr;
         node                 = node->next)
        if (node->type == type || *node->type == *type)
            return node->name;
    return nullptr;
}

} // namespace

const char* unknown_exception_name() noexcept
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return nullptr;
    if (const char* known = cached_name(type))
        return known;
    int status     = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    if (readable == nullptr)
        return type->name(); // lives as long as the module that defines the type
    auto* node = static_cast<type_name_node*>(std::malloc(sizeof(type_name_node)));
    if (node == nullptr) {
        std::free(readable);
        return type->name();
    }
    node->type = type;
    node->name = readable;
    node->next = type_names.load(std::memory_order_relaxed);
    while (!type_names.compare_exchange_weak(node->next, node, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    return readable;
}

}}} // namespace foundation::core::diag
