#include "fl/except/bad_alloc.hpp"

namespace foundation { namespace core { namespace except {

namespace detail {

bad_alloc_impl::internal::internal() noexcept                      = default;
bad_alloc_impl::internal::internal(const internal& other) noexcept = default;
bad_alloc_impl::internal::internal(internal&& other) noexcept : internal(static_cast<const internal&>(other))
{
}
bad_alloc_impl::internal& bad_alloc_impl::internal::operator=(const internal& other) noexcept
{
    if (this != &other)
        Exception::operator=(other);
    return *this;
}
bad_alloc_impl::internal& bad_alloc_impl::internal::operator=(internal&& other) noexcept
{
    return *this = static_cast<const internal&>(other);
}
bad_alloc_impl::internal::~internal() noexcept = default;

const boost::exception_detail::clone_base* bad_alloc_impl::internal::clone() const
{
    return new internal(*this);
}

void bad_alloc_impl::internal::rethrow() const
{
    throw *this;
}

bad_alloc_impl::bad_alloc_impl() noexcept                            = default;
bad_alloc_impl::bad_alloc_impl(const bad_alloc_impl& other) noexcept = default;
bad_alloc_impl& bad_alloc_impl::operator=(const bad_alloc_impl& other) noexcept
{
    if (this != &other) {
        std::bad_alloc::operator=(other);
        m_internal = other.m_internal;
    }
    return *this;
}
bad_alloc_impl::~bad_alloc_impl() = default;

const char* bad_alloc_impl::what() const noexcept
{
    return m_internal.what();
}

} // namespace detail

boost::exception_detail::clone_impl<detail::bad_alloc_impl> bad_alloc() noexcept
{
    const detail::bad_alloc_impl prototype;
    return boost::exception_detail::clone_impl<detail::bad_alloc_impl>(prototype);
}

}}} // namespace foundation::core::except
