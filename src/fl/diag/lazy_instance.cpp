/*
 * Keeps a per-thread chain of the singleton constructions under way, so that a constructor waiting
 * for itself can be recognised and the process ended. Each scope links itself in on construction
 * and restores the outer one on destruction, so scopes must end in reverse order.
 */
#include "fl/diag/lazy_instance.hpp"

#include <cstdio>
#include <cstdlib>

namespace foundation { namespace core { namespace diag { namespace detail {

namespace {

// Innermost construction under way on this thread; the scopes form a chain on the stack.
thread_local lazy_construction_scope* innermost_scope = nullptr;

} // namespace

lazy_construction_scope::lazy_construction_scope(const void* holder) noexcept
    : holder_(holder), outer_(innermost_scope)
{
    innermost_scope = this;
}

lazy_construction_scope::~lazy_construction_scope()
{
    innermost_scope = outer_;
}

bool lazy_construction_scope::is_active_on_this_thread(const void* holder) noexcept
{
    // The whole chain is searched because constructions nest: A's constructor may build B, whose
    // constructor asks for A again.
    for (const lazy_construction_scope* scope = innermost_scope; scope != nullptr; scope = scope->outer_)
        if (scope->holder_ == holder)
            return true;
    return false;
}

void lazy_instance_reentered(const char* holder_signature) noexcept
{
    std::fprintf(stderr,
                 "fatal: a singleton's constructor re-entered its own lazy holder on the same thread "
                 "and would wait for itself for ever\n  in: %s\n",
                 holder_signature);
    std::fflush(stderr);
    std::abort();
}

}}}} // namespace foundation::core::diag::detail
