#include "fl/diag/demangle.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag {

namespace detail {

std::string demangle_typeid_name(const char* name, bool throw_on_error)
{
    if (name == nullptr || name[0] == '\0') {
        if (throw_on_error)
            throw std::invalid_argument("<null>");
        return std::string();
    }
    // No lock: the layer's undecoration keeps no state between calls.
    char buffer[1024];
    const DWORD length = UnDecorateSymbolName(name, buffer, sizeof buffer, UNDNAME_COMPLETE);
    if (length != 0)
        return std::string(buffer, length);
    if (throw_on_error)
        throw std::invalid_argument(name);
    return std::string(name);
}

} // namespace detail

namespace {

// Readable names of the types seen so far, keyed by a copy of the decorated name (the runtime's
// text goes away with the module that defines the type), never freed, so that the texts handed
// out stay valid. A lock-free list: nodes are only ever pushed at the front. Each node is one
// block: the node, then the decorated name, then the readable one.
struct type_name_node {
    const char* decorated;
    const char* readable;
    type_name_node* next;
};

std::atomic<type_name_node*> type_names{nullptr};

const char* cached_name(const char* decorated) noexcept
{
    for (type_name_node* node = type_names.load(std::memory_order_acquire); node != nullptr;
         node                 = node->next)
        if (std::strcmp(node->decorated, decorated) == 0)
            return node->readable;
    return nullptr;
}

// A new node for `decorated` read as `readable`, pushed; its readable text, or null when memory
// runs out.
const char* remember(const char* decorated, const char* readable) noexcept
{
    const std::size_t decorated_size = std::strlen(decorated) + 1;
    const std::size_t readable_size  = std::strlen(readable) + 1;
    void* block                      = std::malloc(sizeof(type_name_node) + decorated_size + readable_size);
    if (block == nullptr)
        return nullptr;
    char* texts = static_cast<char*>(block) + sizeof(type_name_node);
    std::memcpy(texts, decorated, decorated_size);
    std::memcpy(texts + decorated_size, readable, readable_size);
    auto* node = new (block) type_name_node{texts, texts + decorated_size, nullptr};
    node->next = type_names.load(std::memory_order_relaxed);
    while (!type_names.compare_exchange_weak(node->next, node, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    return node->readable;
}

} // namespace

const char* unknown_exception_name() noexcept
{
    const char* decorated = zrpal::current_exception_type_name();
    if (decorated == nullptr)
        return nullptr;
    if (const char* known = cached_name(decorated))
        return known;
    char* demangled      = zrpal::demangle_name(decorated);
    const char* readable = remember(decorated, demangled != nullptr ? demangled : decorated);
    std::free(demangled);
    return readable != nullptr ? readable : "(type name unavailable: out of memory)";
}

}}} // namespace foundation::core::diag
