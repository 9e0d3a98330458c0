// The library's concrete internal exception around a standard-derived error object.
#pragma once

#include <boost/system/system_error.hpp>

#include "fl/except/error_id.hpp"
#include "fl/except/exception.hpp"

namespace foundation { namespace core { namespace except { namespace detail {

// An internal exception carrying a copy of `E`: what() is the text of E (byte for byte), and the
// object is caught as itself, as any class of the family it derives from, or as E and its bases.
// Defined for E = InvalidErrorID and E = boost::system::system_error.
template <class E>
class AnonymousInternalException : public Exception<IInternalException, E> {
public:
    // The Boost part empty (no error information, no throw location); the E part a copy of `error`.
    explicit AnonymousInternalException(const E& error) : Exception<IInternalException, E>(error) {}
    AnonymousInternalException(const AnonymousInternalException& other) = default;
    ~AnonymousInternalException() noexcept override                     = default;

    // A heap copy; allocates.
    const boost::exception_detail::clone_base* clone() const override
    {
        return new AnonymousInternalException(*this);
    }
    // Throws a copy of this object as AnonymousInternalException<E>.
    [[noreturn]] void rethrow() const override { throw *this; }
};

}}}} // namespace foundation::core::except::detail
