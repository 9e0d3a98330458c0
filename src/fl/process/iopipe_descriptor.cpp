#include "fl/process/iopipe_descriptor.hpp"

#include <cstdint>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace process {

namespace {

[[noreturn]] void bad_handle_field()
{
    throw std::runtime_error("parse_file_handle: bad stream");
}

[[noreturn]] void bad_field()
{
    throw std::runtime_error("parse_iopipe_descriptor: malformed field");
}

bool starts_with_digit(std::istream& in)
{
    const std::istream::int_type next = in.peek();
    return next != std::istream::traits_type::eof() &&
           std::isdigit(std::istream::traits_type::to_char_type(next), std::locale::classic());
}

// One handle number: unsigned decimal digits only (no sign), within 64 bits.
void* parse_handle(std::istream& in)
{
    if (!in.good())
        bad_handle_field();
    in >> std::ws;
    if (!starts_with_digit(in))
        bad_handle_field();
    std::uint64_t value = 0;
    in >> value;
    if (in.fail())
        bad_handle_field();
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

// Whether another field follows (only blanks are left otherwise).
bool field_follows(std::istream& in)
{
    if (!in.good())
        return false;
    in >> std::ws;
    return in.good();
}

// One of the fields after the handles; a missing one reads as 0.
long long parse_number(std::istream& in)
{
    if (!field_follows(in))
        return 0;
    long long value = 0;
    in >> value;
    if (in.fail())
        bad_field();
    return value;
}

bool parse_flag(std::istream& in)
{
    const long long value = parse_number(in);
    if (value != 0 && value != 1)
        bad_field();
    return value == 1;
}

char parse_character(std::istream& in)
{
    const long long value = parse_number(in);
    if (value < -128)
        throw boost::numeric::negative_overflow();
    if (value > 127)
        throw boost::numeric::positive_overflow();
    return static_cast<char>(static_cast<signed char>(value));
}

std::string handle_number(void* handle)
{
    return std::to_string(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

// A handle taken from text must be an end of a pipe this process holds.
void check_adoptable(void* handle)
{
    if (handle != nullptr && !zrpal::is_pipe_handle(handle))
        throw std::runtime_error("parse_file_handle: " + handle_number(handle) +
                                 " is not an open pipe or socket");
}

} // namespace

namespace detail {

void iopipe_descriptor_impl_base::parse(std::istream& in)
{
    void* const read_handle  = parse_handle(in);
    void* const write_handle = parse_handle(in);
    handles_                 = iopipe_handles(read_handle, write_handle);
}

void iopipe_descriptor_impl_base::serialize(std::ostream& out) const
{
    const std::string text =
        handle_number(handles_.read_handle()) + ' ' + handle_number(handles_.write_handle());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace detail

namespace sysdep { namespace windows {

iopipe_descriptor_impl::iopipe_descriptor_impl(std::istream& in)
{
    parse(in);
    text_mode_  = parse_flag(in);
    has_carry_  = parse_flag(in);
    carry_char_ = parse_character(in);
    overlapped_ = parse_flag(in);
    if (field_follows(in))
        throw std::runtime_error("parse_iopipe_descriptor: text after the last field");
}

void iopipe_descriptor_impl::serialize(std::ostream& out) const
{
    iopipe_descriptor_impl_base::serialize(out);
    const std::string text = std::string(text_mode_ ? " 1" : " 0") + (has_carry_ ? " 1 " : " 0 ") +
                             std::to_string(static_cast<int>(static_cast<signed char>(carry_char_))) +
                             (overlapped_ ? " 1" : " 0");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}} // namespace sysdep::windows

namespace {

boost::shared_ptr<const iopipe_descriptor::impl_type> parse_text(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    auto impl = boost::make_shared<const iopipe_descriptor::impl_type>(in);
    check_adoptable(impl->handles().read_handle());
    check_adoptable(impl->handles().write_handle());
    return impl;
}

const char* non_null(const char* text)
{
    if (text == nullptr)
        throw std::invalid_argument("iopipe_descriptor: null text");
    return text;
}

} // namespace

iopipe_descriptor::iopipe_descriptor() : impl_(boost::make_shared<const impl_type>()) {}

iopipe_descriptor::iopipe_descriptor(const std::string& text) : impl_(parse_text(text)) {}

iopipe_descriptor::iopipe_descriptor(const char* text) : impl_(parse_text(non_null(text))) {}

iopipe_descriptor::iopipe_descriptor(const boost::shared_ptr<const impl_type>& impl)
    : impl_(impl ? impl : boost::make_shared<const impl_type>())
{
}

iopipe_descriptor::iopipe_descriptor(const iopipe_descriptor& other) noexcept = default;
iopipe_descriptor::iopipe_descriptor(iopipe_descriptor&& other) noexcept : impl_(other.impl_) {}
iopipe_descriptor& iopipe_descriptor::operator=(const iopipe_descriptor& other) noexcept = default;
iopipe_descriptor& iopipe_descriptor::operator=(iopipe_descriptor&& other) noexcept
{
    impl_ = other.impl_;
    return *this;
}
iopipe_descriptor::~iopipe_descriptor() = default;

iopipe_descriptor::operator std::string() const
{
    std::ostringstream out;
    impl_->serialize(out);
    return out.str();
}

}}} // namespace foundation::core::process
