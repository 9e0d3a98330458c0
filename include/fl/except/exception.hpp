// The library's exception family: IException and its internal, user and message-identifier
// branches, and Exception<Interface, StdBase>, which joins one of them with a standard exception.
//
// Every member offers a UTF-16 text (ToUstring(), computed on each call) and a narrow text
// (what(), computed once from the UTF-16 text and then kept in the exception's Boost error
// information, which copies share). Internal exceptions narrow byte by byte, user exceptions
// through UTF-8. Every member is a boost::exception and a clone_base, so that concrete members can
// travel in Boost's exception pointers.
//
// Threads. Copies made after the first error information was stored (by what() or by operator<<)
// share one Boost error-information container, whose reference count is a plain int: copying,
// assigning or destroying such a copy, or adding error information to it, must not happen on one
// thread while another thread uses any copy that shares the container. What is safe on copies that
// share a container, and on one object, from any number of threads at once: what() (the lookup and
// the store of the cached text take a lock chosen by the object's address, and a process-wide one
// when the object held error information before; an Exception instance reads its text without
// them once the text is cached), ToUstring(), GetUnicodeMessageTxt() and
// GetMessageTxt() (they read no shared state beyond what the message itself reads). Reading the
// error information with boost::get_error_info is safe only while no thread adds any;
// boost::diagnostic_information writes a cache into the container and is one thread at a time. A
// copy made before any error information existed shares nothing and may go to another thread
// freely. A std::exception_ptr rethrown on several threads hands each the one object.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <boost/exception/exception.hpp>

#include "fl/export.hpp"

namespace resource_core {
class BaseMsgID;
}

namespace foundation { namespace core { namespace except {

class IInternalException;
class IUserException;
template <class Interface, class StdBase, class = void>
class Exception;

// The root of the family. Abstract: clone() and rethrow() stay pure in every class of this
// header; a concrete class implements them (clone: a heap copy by the copy constructor; rethrow:
// throws a copy of itself as its most-derived type).
class FL_CORE_API IException : public boost::exception_detail::clone_base, public boost::exception {
public:
    // The narrow text. The first successful call stores it in the error information (shared with
    // copies made after the first error information was stored) and later calls return the same
    // pointer. If building the text fails, returns the runtime's (undemangled) name of the
    // dynamic type, or a fixed text, and stores nothing. Never throws. Allocates on the first
    // call; concurrent first calls on one object are serialised by the lock of its address.
    virtual const char* what() const noexcept;

    // The UTF-16 text, computed anew on each call; passes on whatever building it throws.
    std::u16string ToUstring() const;

protected:
    IException() noexcept;
    IException(const IException& other) noexcept;
    IException& operator=(const IException& other) noexcept;

    // Byte-wise: each byte sign-extended to one unit (0xE9 gives 0xFFE9).
    virtual std::u16string convert_str(const std::string& text) const;
    // Byte-wise: the low 8 bits of each unit.
    virtual std::string convert_str(const std::u16string& text) const;

private:
    ~IException() noexcept override;

    // The readable name of the dynamic type, widened by convert_str.
    virtual std::u16string ToUstringImpl() const;

    friend class IInternalException;
    friend class IUserException;
    template <class, class, class>
    friend class Exception;
};

// Errors meant for developers; narrow texts byte for byte.
class FL_CORE_API IInternalException : public IException {
public:
    ~IInternalException() noexcept override;

protected:
    IInternalException() noexcept;
    IInternalException(const IInternalException& other) noexcept;
    IInternalException(IInternalException&& other) noexcept;
    IInternalException& operator=(const IInternalException& other) noexcept;
    IInternalException& operator=(IInternalException&& other) noexcept;
};

// Errors shown to users, with a message text; narrow texts in UTF-8.
class FL_CORE_API IUserException : public IException {
private:
    // Reserved; nothing calls it. Not pure, so that user exceptions need not define it. Declared
    // first so that it keeps its place in the table of virtual operations.
    virtual void reserved_operation() const;

public:
    ~IUserException() noexcept override;

    // The message text, UTF-16; computed anew on each call.
    virtual std::u16string GetUnicodeMessageTxt() const = 0;
    // GetUnicodeMessageTxt() in UTF-8; not cached. Passes on what the message or the conversion
    // throws.
    std::string GetMessageTxt() const;

protected:
    IUserException() noexcept;
    IUserException(const IUserException& other) noexcept;
    IUserException(IUserException&& other) noexcept;
    IUserException& operator=(const IUserException& other) noexcept;
    IUserException& operator=(IUserException&& other) noexcept;

    std::u16string convert_str(const std::string& text) const override;
    std::string convert_str(const std::u16string& text) const override;

private:
    // The message: GetUnicodeMessageTxt().
    std::u16string ToUstringImpl() const override;

    template <class, class, class>
    friend class Exception;
};

// User errors whose message is named by a message identifier and read from the message catalog.
class FL_CORE_API IMsgIDException : public IUserException {
public:
    ~IMsgIDException() noexcept override;

    // The catalog's text of GetMsgID() in the global locale; asks the catalog on each call and
    // passes on what the lookup throws.
    std::u16string GetUnicodeMessageTxt() const override;
    virtual const resource_core::BaseMsgID& GetMsgID() const = 0;

protected:
    IMsgIDException() noexcept;
    IMsgIDException(const IMsgIDException& other) noexcept;
    IMsgIDException(IMsgIDException&& other) noexcept;
    IMsgIDException& operator=(const IMsgIDException& other) noexcept;
    IMsgIDException& operator=(IMsgIDException&& other) noexcept;

    // `id` itself when it is an error identifier: two or more segments joined by single ':',
    // each segment an ASCII letter followed by ASCII letters, digits and '_' ("fl:core:bad_id").
    // Otherwise throws detail::AnonymousInternalException<InvalidErrorID> whose what() is `id`
    // (catch it as InvalidErrorID, std::runtime_error or IInternalException).
    std::string get_error_id(const std::string& id) const;
    // "<component>:<key>" of `id`, with the component "VELDAR:legacy_two_part" shortened to
    // "VELDAR"; not validated. Throws std::bad_alloc only.
    std::string get_error_id(const resource_core::BaseMsgID& id) const;
};

namespace detail {

// What the standard part of an Exception says, held by the library where the C++ runtime keeps
// no text of its own: for std::exception and std::bad_alloc the text copied from the exception it
// was built from when that is of a derived type (std::bad_array_new_length keeps its own text),
// else a static text: "Unknown exception" for std::exception, "bad allocation" for std::bad_alloc.
// Other standard bases speak for themselves. Copying never allocates.
template <class StdBase>
class standard_text {
public:
    standard_text() noexcept = default;
    explicit standard_text(const StdBase&) noexcept {}
    static const char* get(const StdBase& base) noexcept { return base.StdBase::what(); }
};

// The text of a source of a type derived from StdBase, shared by copies; none for a default-built
// one or a source of exactly StdBase.
template <class StdBase>
class copied_standard_text {
public:
    copied_standard_text() noexcept = default;
    // Allocates when `source` is of a derived type.
    explicit copied_standard_text(const StdBase& source)
    {
        if (typeid(source) != typeid(StdBase))
            m_text = std::make_shared<const std::string>(source.what());
    }

protected:
    const char* get_or(const char* fallback) const noexcept { return m_text ? m_text->c_str() : fallback; }

private:
    std::shared_ptr<const std::string> m_text;
};

template <>
class standard_text<std::exception> : public copied_standard_text<std::exception> {
public:
    using copied_standard_text::copied_standard_text;
    const char* get(const std::exception&) const noexcept { return get_or("Unknown exception"); }
};

template <>
class standard_text<std::bad_alloc> : public copied_standard_text<std::bad_alloc> {
public:
    using copied_standard_text::copied_standard_text;
    const char* get(const std::bad_alloc&) const noexcept { return get_or("bad allocation"); }
};

} // namespace detail

// Joins `Interface` (a class of the family) with the standard exception `StdBase`: the object is
// caught as either, and what() is the family's cached text through both. The third parameter is
// always void. Still abstract. The library defines its members for its own instances: those
// declared below and the ones its internal exceptions use.
template <class Interface, class StdBase, class>
class Exception : public Interface, public StdBase {
public:
    // The Boost part empty (no error information, no throw location); StdBase default-built.
    Exception();
    // The Boost part empty; the standard part a copy of `source` (its text included).
    explicit Exception(const StdBase& source);
    // The Boost part shares the source's error information; the standard part is copied.
    Exception(const Exception& other);
    Exception(Exception&& other);
    Exception& operator=(const Exception& other);
    Exception& operator=(Exception&& other);
    ~Exception() noexcept override;

    // IException's narrow text. Once it is cached, this object returns it without a lock, a
    // lookup or an allocation, from any number of threads at once.
    const char* what() const noexcept override;

private:
    // Internal branch: the standard part's text, widened byte by byte. User branch: the message.
    std::u16string ToUstringImpl() const override;

    detail::standard_text<StdBase> m_standard_text;
    // The cached narrow text once what() has found it in this object's error information; null
    // before. Not copied: a copy (or an assigned object) looks its text up once for itself.
    mutable std::atomic<const char*> published_text_{nullptr};
};

extern template class FL_CORE_API Exception<IInternalException, std::exception>;
extern template class FL_CORE_API Exception<IUserException, std::exception>;
extern template class FL_CORE_API Exception<IInternalException, std::bad_alloc>;

}}} // namespace foundation::core::except
