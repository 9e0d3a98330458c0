#include "fl/except/exception.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/system/system_error.hpp>

#include "fl/diag/demangle.hpp"
#include "fl/except/error_id.hpp"
#include "zri18n/convert.hpp"

namespace foundation { namespace core { namespace except { namespace {

struct narrow_str_tag;
using narrow_str = boost::error_info<narrow_str_tag, std::string>;

// Grants this file a look at whether an exception holds error information yet, and a way to hand
// a container made aside to an exception that holds none: boost lets its get_info templates reach
// the container pointer.
struct container_probe_tag;

// An exception of no kind, in which the error information of another is made aside.
struct information_maker : boost::exception {};

}}}} // namespace foundation::core::except

namespace boost { namespace exception_detail {
template <>
struct get_info<foundation::core::except::container_probe_tag> {
    static bool has_container(const boost::exception& e) noexcept { return e.data_.get() != nullptr; }
    // Gives `e`, which holds no container, a container holding `text` as its narrow text, as `e <<
    // narrow_str(text)` would; the text as stored. Throws std::bad_alloc (`e` may then hold an
    // empty container).
    static const std::string& store_text(const boost::exception& e, std::string&& text)
    {
        using foundation::core::except::narrow_str;
        const shared_ptr<narrow_str> info(new narrow_str(std::move(text)));
        error_info_container* const container = new error_info_container_impl;
        e.data_.adopt(container);
        container->set(info, BOOST_EXCEPTION_STATIC_TYPEID(narrow_str));
        return info->value();
    }
    // Moves the container of `from` to `to`, which holds none; `from` holds none afterwards. The
    // count of the container's holders stays as it was.
    static void move_container(const boost::exception& to, const boost::exception& from) noexcept
    {
        to.data_   = from.data_;
        from.data_ = refcount_ptr<error_info_container>();
    }
};
}} // namespace boost::exception_detail

namespace foundation { namespace core { namespace except {
namespace {

bool holds_error_information(const IException& e) noexcept
{
    return boost::exception_detail::get_info<container_probe_tag>::has_container(e);
}

void move_error_information(const IException& to, const information_maker& from) noexcept
{
    boost::exception_detail::get_info<container_probe_tag>::move_container(to, from);
}

// The locks of the cached narrow texts. An object's text is looked up and stored under the lock of
// its address, so that the first what() of one object on two threads at once (a rethrown exception
// pointer) never races on its error information, while different objects take different locks.
// Copies share their error information: a text is looked up in, or stored into, information that
// existed before under shared_information_mutex as well, always taken after the object's lock.
// Constant-initialised and never destroyed in effect (trivial destructors). The address is mixed
// whole, so that objects at the same place of different threads' stacks seldom share a lock.
struct alignas(64) object_lock {
    std::mutex mutex;
};
constexpr unsigned object_lock_bits = 8;
object_lock object_locks[1u << object_lock_bits];
std::mutex shared_information_mutex;

std::mutex& lock_of(const IException& e) noexcept
{
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&e));
    return object_locks[(address * 0x9E3779B97F4A7C15ull) >> (64 - object_lock_bits)].mutex;
}

const std::string* cached_narrow_text(const IException& e)
{
    return boost::get_error_info<narrow_str>(e);
}

// The cached narrow text of `e`, or null when none is stored yet.
const char* stored_narrow_text(const IException& e) noexcept
{
    std::lock_guard<std::mutex> lock(lock_of(e));
    if (!holds_error_information(e))
        return nullptr;
    std::lock_guard<std::mutex> shared(shared_information_mutex);
    const std::string* cached = cached_narrow_text(e);
    return cached != nullptr ? cached->c_str() : nullptr;
}

// Stores `text` as the narrow text of `e` unless another thread stored one first; the text kept.
// For an object without error information, the information is made aside and handed over under
// the object's lock, which is then held only for the hand-over. Information made here belongs to
// `e` alone until it is copied, which its lock covers.
const char* store_narrow_text(const IException& e, std::string text)
{
    information_maker made;
    const char* const made_text =
        boost::exception_detail::get_info<container_probe_tag>::store_text(made, std::move(text)).c_str();
    std::lock_guard<std::mutex> lock(lock_of(e));
    if (!holds_error_information(e)) {
        move_error_information(e, made);
        return made_text;
    }
    std::lock_guard<std::mutex> shared(shared_information_mutex);
    if (const std::string* cached = cached_narrow_text(e))
        return cached->c_str();
    e << narrow_str(std::string(made_text));
    return cached_narrow_text(e)->c_str();
}

// The narrow text of `e`, kept in `published` when it is the cached item (not a fallback): the
// item lives as long as the error information `e` holds, which only an assignment replaces. Out of
// line, so that reading a published text needs no stack frame.
[[gnu::noinline]] const char* publish_narrow_text(const IException& e,
                                                  std::atomic<const char*>& published) noexcept
{
    const char* text = e.IException::what();
    if (text == stored_narrow_text(e))
        published.store(text, std::memory_order_release);
    return text;
}

} // namespace

// --- IException ------------------------------------------------------------------------------

IException::IException() noexcept                        = default;
IException::IException(const IException& other) noexcept = default;
IException& IException::operator=(const IException& other) noexcept
{
    // Boost's error-information pointer releases the old information before it takes the new: a
    // self-assignment would free the information it is about to share.
    if (this != &other)
        boost::exception::operator=(other);
    return *this;
}
IException::~IException() noexcept = default;

const char* IException::what() const noexcept
{
    try {
        if (const char* cached = stored_narrow_text(*this))
            return cached;
        // Built outside the lock: a text may be made of other exceptions' texts.
        return store_narrow_text(*this, convert_str(ToUstringImpl()));
    } catch (...) {
    }
    try {
        return typeid(*this).name();
    } catch (...) {
    }
    return "Unknown IException: error occurred trying to extract complete exception string";
}

std::u16string IException::ToUstring() const
{
    return ToUstringImpl();
}

std::u16string IException::convert_str(const std::string& text) const
{
    std::u16string result(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(text[i])));
    return result;
}

std::string IException::convert_str(const std::u16string& text) const
{
    std::string result(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<char>(static_cast<unsigned char>(text[i] & 0xFF));
    return result;
}

std::u16string IException::ToUstringImpl() const
{
    return convert_str(diag::detail::demangle_typeid_name(typeid(*this).name(), false));
}

// --- IInternalException ----------------------------------------------------------------------

IInternalException::IInternalException() noexcept                                = default;
IInternalException::IInternalException(const IInternalException& other) noexcept = default;
IInternalException::IInternalException(IInternalException&& other) noexcept : IException(other) {}
IInternalException& IInternalException::operator=(const IInternalException& other) noexcept
{
    if (this != &other)
        IException::operator=(other);
    return *this;
}
IInternalException& IInternalException::operator=(IInternalException&& other) noexcept
{
    return *this = static_cast<const IInternalException&>(other);
}
IInternalException::~IInternalException() noexcept = default;

// --- IUserException --------------------------------------------------------------------------

IUserException::IUserException() noexcept                            = default;
IUserException::IUserException(const IUserException& other) noexcept = default;
IUserException::IUserException(IUserException&& other) noexcept : IException(other) {}
IUserException& IUserException::operator=(const IUserException& other) noexcept
{
    if (this != &other)
        IException::operator=(other);
    return *this;
}
IUserException& IUserException::operator=(IUserException&& other) noexcept
{
    return *this = static_cast<const IUserException&>(other);
}
IUserException::~IUserException() noexcept = default;

std::u16string IUserException::convert_str(const std::string& text) const
{
    return fl::i18n::utf8_to_ustring(text);
}

std::string IUserException::convert_str(const std::u16string& text) const
{
    // Most texts are ASCII, which is its own UTF-8: narrowed directly, four units at a time,
    // without the converter.
    constexpr std::uint64_t beyond_ascii = 0xFF80FF80FF80FF80ull;
    const std::size_t size               = text.size();
    std::string narrow(size, '\0');
    const char16_t* units = text.data();
    std::size_t i         = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t four;
        std::memcpy(&four, units + i, sizeof four);
        if ((four & beyond_ascii) != 0)
            return fl::i18n::ustring_to_utf8(text);
        const std::uint32_t packed = static_cast<std::uint32_t>(
            (four & 0xFF) | (four >> 8 & 0xFF00) | (four >> 16 & 0xFF0000) | (four >> 24 & 0xFF000000));
        std::memcpy(&narrow[i], &packed, sizeof packed);
    }
    for (; i < size; ++i) {
        if (units[i] >= 0x80)
            return fl::i18n::ustring_to_utf8(text);
        narrow[i] = static_cast<char>(units[i]);
    }
    return narrow;
}

std::string IUserException::GetMessageTxt() const
{
    return convert_str(GetUnicodeMessageTxt());
}

std::u16string IUserException::ToUstringImpl() const
{
    return GetUnicodeMessageTxt();
}

void IUserException::reserved_operation() const {}

// --- Exception<Interface, StdBase> -----------------------------------------------------------

template <class Interface, class StdBase, class V>
Exception<Interface, StdBase, V>::Exception() : Interface(), StdBase()
{
}

template <class Interface, class StdBase, class V>
Exception<Interface, StdBase, V>::Exception(const StdBase& source)
    : Interface(), StdBase(source), m_standard_text(source)
{
}

// A copy starts without a published text and looks its own up once: the pointer held is tied to
// the error information of the object that found it.
template <class Interface, class StdBase, class V>
Exception<Interface, StdBase, V>::Exception(const Exception& other)
    : Interface(other), StdBase(other), m_standard_text(other.m_standard_text)
{
}

template <class Interface, class StdBase, class V>
Exception<Interface, StdBase, V>::Exception(Exception&& other)
    : Exception(static_cast<const Exception&>(other))
{
}

template <class Interface, class StdBase, class V>
Exception<Interface, StdBase, V>& Exception<Interface, StdBase, V>::operator=(const Exception& other)
{
    if (this != &other) {
        Interface::operator=(other);
        StdBase::operator=(other);
        m_standard_text = other.m_standard_text;
        published_text_.store(nullptr, std::memory_order_relaxed);
    }
    return *this;
}

template <class Interface, class StdBase, class V>
Exception<Interface, StdBase, V>& Exception<Interface, StdBase, V>::operator=(Exception&& other)
{
    return *this = static_cast<const Exception&>(other);
}

template <class Interface, class StdBase, class V>
Exception<Interface, StdBase, V>::~Exception() noexcept
{
}

template <class Interface, class StdBase, class V>
const char* Exception<Interface, StdBase, V>::what() const noexcept
{
    if (const char* published = published_text_.load(std::memory_order_acquire))
        return published;
    return publish_narrow_text(*this, published_text_);
}

template <class Interface, class StdBase, class V>
std::u16string Exception<Interface, StdBase, V>::ToUstringImpl() const
{
    if constexpr (std::is_base_of<IUserException, Interface>::value)
        return IUserException::ToUstringImpl();
    else
        return this->convert_str(std::string(m_standard_text.get(*this)));
}

// The exported instances take their visibility from their declarations in the header.
template class Exception<IInternalException, std::exception>;
template class Exception<IUserException, std::exception>;
template class Exception<IInternalException, std::bad_alloc>;

// The internal instances are always built from an error object: no default constructor.
#define FL_EXCEPT_INSTANTIATE_FROM_ERROR(StdBase)                                                            \
    template Exception<IInternalException, StdBase>::Exception(const StdBase&);                              \
    template Exception<IInternalException, StdBase>::Exception(const Exception&);                            \
    template Exception<IInternalException, StdBase>::Exception(Exception&&);                                 \
    template Exception<IInternalException, StdBase>& Exception<IInternalException, StdBase>::operator=(      \
        const Exception&);                                                                                   \
    template Exception<IInternalException, StdBase>& Exception<IInternalException, StdBase>::operator=(      \
        Exception&&);                                                                                        \
    template Exception<IInternalException, StdBase>::~Exception() noexcept;                                  \
    template const char* Exception<IInternalException, StdBase>::what() const noexcept;                      \
    template std::u16string Exception<IInternalException, StdBase>::ToUstringImpl() const;

FL_EXCEPT_INSTANTIATE_FROM_ERROR(InvalidErrorID)
FL_EXCEPT_INSTANTIATE_FROM_ERROR(boost::system::system_error)
#undef FL_EXCEPT_INSTANTIATE_FROM_ERROR

}}} // namespace foundation::core::except
