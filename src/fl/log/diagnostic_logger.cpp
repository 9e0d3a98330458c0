#include "fl/log/diagnostic_logger.hpp"

#include <atomic>
#include <cstdint>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/keywords/channel.hpp>

#include "fl/log/local_admin_core_impl_base.hpp"
#include "fl/log/thread_values.hpp"

namespace foundation { namespace core { namespace log {

namespace detail {

namespace {

// A slot value: the generation in the top 24 bits, the depth in the low 40 (two's complement).
constexpr int depth_bits           = 40;
constexpr std::uint64_t depth_mask = (std::uint64_t{1} << depth_bits) - 1;

// The next impl's generation, never 0, so that an empty slot (null) reads as depth 0 of any impl.
std::uint64_t next_generation() noexcept
{
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t generation = counter.fetch_add(1, std::memory_order_relaxed) % ((1u << 24) - 1);
    return generation + 1;
}

std::int64_t* slot_value(std::uint64_t generation, std::int64_t depth) noexcept
{
    const std::uint64_t packed =
        (generation << depth_bits) | (static_cast<std::uint64_t>(depth) & depth_mask);
    return reinterpret_cast<std::int64_t*>(static_cast<std::uintptr_t>(packed));
}

} // namespace

indent_attribute::impl::impl() : depth_(&impl::cleanup_fcn_), generation_(next_generation()) {}

indent_attribute::impl::~impl()
{
    depth_.release();
}

void indent_attribute::impl::cleanup_fcn_(std::int64_t*) {}

void indent_attribute::impl::inc()
{
    std::int64_t* const value = slot_value(generation_, get() + 1);
    if (value != depth_.get())
        depth_.reset(value);
}

void indent_attribute::impl::dec()
{
    std::int64_t* const value = slot_value(generation_, get() - 1);
    if (value != depth_.get())
        depth_.reset(value);
}

std::int64_t indent_attribute::impl::get() const
{
    const std::uint64_t packed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(depth_.get()));
    if (packed >> depth_bits != generation_)
        return 0; // never changed on this thread, or left by an impl that has gone
    // Sign-extends the low 40 bits.
    const std::uint64_t sign = std::uint64_t{1} << (depth_bits - 1);
    return static_cast<std::int64_t>(((packed & depth_mask) ^ sign) - sign);
}

boost::log::attribute_value indent_attribute::impl::get_value()
{
    return internal::depth_value(get());
}

indent_attribute::indent_attribute() : boost::log::attribute(new impl) {}
indent_attribute::indent_attribute(const indent_attribute& other)            = default;
indent_attribute::indent_attribute(indent_attribute&& other) noexcept        = default;
indent_attribute& indent_attribute::operator=(const indent_attribute& other) = default;

indent_attribute& indent_attribute::operator=(indent_attribute&& other) noexcept
{
    swap(other);
    return *this;
}

indent_attribute::~indent_attribute() = default;

void indent_attribute::increase()
{
    get_impl()->inc();
}

void indent_attribute::decrease()
{
    get_impl()->dec();
}

indent_attribute::impl* indent_attribute::get_impl() const
{
    return static_cast<impl*>(boost::log::attribute::get_impl());
}

} // namespace detail

namespace {

template <class CharT>
std::basic_string<CharT> default_domain();
template <>
std::string default_domain<char>()
{
    return local::diagnostic_domain_name;
}
template <>
std::wstring default_domain<wchar_t>()
{
    const std::string narrow = local::diagnostic_domain_name;
    return std::wstring(narrow.begin(), narrow.end());
}

// The names of the attributes a logger adds, made once: a name made from text looks it up in
// Boost.Log's repository, a static object that may be gone when a logger is built at exit; a
// made name holds only its number.
struct attribute_names {
    boost::log::attribute_name indentation{"Indentation"};
    boost::log::attribute_name domain{"tarnwick::domain"};
};

const attribute_names& logger_attribute_names()
{
    static const attribute_names names;
    return names;
}

} // namespace

template <class CharT>
basic_diagnostic_logger<CharT>::basic_diagnostic_logger(const string_type& domain, const string_type& channel)
    : base_type(boost::log::keywords::channel = channel)
{
    this->add_attribute(logger_attribute_names().indentation, indentation_);
    if (!domain.empty())
        this->add_attribute(logger_attribute_names().domain,
                            boost::log::attributes::constant<string_type>(domain));
    try {
        if (const auto admin = local::admin::get()) {
            registration_ = static_cast<local::admin_core_impl_base&>(*admin).register_enable_mask(
                domain, channel, &enable_mask_);
        }
    } catch (...) {
        // A logger that could not register stays silent: logging never breaks its caller.
    }
}

template <class CharT>
basic_diagnostic_logger<CharT>::basic_diagnostic_logger(const string_type& channel)
    : basic_diagnostic_logger(default_domain<CharT>(), channel)
{
}

template <class CharT>
basic_diagnostic_logger<CharT>::~basic_diagnostic_logger()
{
    try {
        registration_.reset();
    } catch (...) {
        // Nothing leaves a destructor.
    }
}

template FL_CORE_API basic_diagnostic_logger<char>::basic_diagnostic_logger(const std::string&,
                                                                            const std::string&);
template FL_CORE_API basic_diagnostic_logger<char>::basic_diagnostic_logger(const std::string&);
template FL_CORE_API basic_diagnostic_logger<char>::~basic_diagnostic_logger();
template basic_diagnostic_logger<wchar_t>::basic_diagnostic_logger(const std::wstring&, const std::wstring&);
template FL_CORE_API basic_diagnostic_logger<wchar_t>::basic_diagnostic_logger(const std::wstring&);
template FL_CORE_API basic_diagnostic_logger<wchar_t>::~basic_diagnostic_logger();

}}} // namespace foundation::core::log
