// The out-of-memory exception that is built and copied without allocating.
#pragma once

#include <new>

#include <boost/exception/exception.hpp>

#include "fl/except/exception.hpp"
#include "fl/export.hpp"

namespace foundation { namespace core { namespace except {

namespace detail {
class bad_alloc_impl;
}

// A new out-of-memory exception, to be thrown with a plain throw. Building and copying it
// allocate nothing (its texts are static, its Boost parts hold no error information); it is a
// std::bad_alloc whose what() is "bad allocation". Any thread, at any time; never throws.
FL_CORE_API boost::exception_detail::clone_impl<detail::bad_alloc_impl> bad_alloc() noexcept;

namespace detail {

// A std::bad_alloc whose text comes from a member of the exception family. It is not itself an
// IException; handlers for std::bad_alloc catch it.
class FL_CORE_API bad_alloc_impl : public std::bad_alloc {
public:
    // The family member: the out-of-memory text, cached the family's way.
    struct FL_CORE_API internal : Exception<IInternalException, std::bad_alloc> {
        internal() noexcept;
        internal(const internal& other) noexcept;
        internal(internal&& other) noexcept;
        internal& operator=(const internal& other) noexcept;
        internal& operator=(internal&& other) noexcept;
        ~internal() noexcept override;

    private:
        // A heap copy; allocates.
        const boost::exception_detail::clone_base* clone() const override;
        // Throws a copy of this object as bad_alloc_impl::internal.
        void rethrow() const override;
    };

    bad_alloc_impl(const bad_alloc_impl& other) noexcept;
    bad_alloc_impl& operator=(const bad_alloc_impl& other) noexcept;
    ~bad_alloc_impl() override;

    // "bad allocation", from the member's what(): allocates on the first call, and falls back to
    // a static text when that fails. Never throws.
    const char* what() const noexcept override;

protected:
    bad_alloc_impl() noexcept;

private:
    internal m_internal;

    friend boost::exception_detail::clone_impl<bad_alloc_impl> except::bad_alloc() noexcept;
};

} // namespace detail

}}} // namespace foundation::core::except
