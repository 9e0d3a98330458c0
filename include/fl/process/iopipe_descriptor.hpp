// The handles of an anonymous pipe, and the descriptor that carries a chosen subset of them, with
// the pipe's mode, as text to a child process that inherited them.
//
// Mode values are bit masks passed as int: 1 selects the read end, 2 the write end, 0x20 binary mode
// (a mode without 0x20 is text mode); other bits are carried along and ignored. These are numbers of
// their own, not std::ios_base's flags (which have other values here). Text mode translates no line
// ends on this platform: it is a flag that the descriptor carries to the child and nothing more.
#pragma once

#include <iosfwd>
#include <string>

#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace process {

namespace detail {
class iopipe_device_impl_base;
}

// The two raw handles of one pipe: the read end, then the write end. Null is "no handle".
class iopipe_handles {
public:
    iopipe_handles() noexcept = default;
    iopipe_handles(void* read_handle, void* write_handle) noexcept
        : read_handle_(read_handle), write_handle_(write_handle)
    {
    }

    void* read_handle() const noexcept { return read_handle_; }
    void* write_handle() const noexcept { return write_handle_; }

private:
    friend class detail::iopipe_device_impl_base; // clears one end without touching the other
    void* read_handle_  = nullptr;
    void* write_handle_ = nullptr;
};

namespace detail {

// The handles part of a descriptor.
class FL_CORE_API iopipe_descriptor_impl_base {
public:
    const iopipe_handles& handles() const noexcept { return handles_; }

protected:
    iopipe_descriptor_impl_base() noexcept = default;
    explicit iopipe_descriptor_impl_base(const iopipe_handles& handles) noexcept : handles_(handles) {}
    ~iopipe_descriptor_impl_base() = default;

    // Reads the two handle numbers of the text form from `in` (see iopipe_descriptor). Throws
    // std::runtime_error "parse_file_handle: bad stream" when either is missing, signed, not a
    // number, or out of range.
    void parse(std::istream& in);
    // Writes the two handles as unsigned decimal numbers separated by one blank.
    void serialize(std::ostream& out) const;

private:
    iopipe_handles handles_;
};

} // namespace detail

namespace sysdep { namespace windows {

// An immutable descriptor: the handles, then the pipe's mode and read state.
class FL_CORE_API iopipe_descriptor_impl : public detail::iopipe_descriptor_impl_base {
public:
    // Null handles, every flag false, carried character 0.
    iopipe_descriptor_impl() noexcept = default;
    iopipe_descriptor_impl(const iopipe_handles& handles, bool text_mode, bool has_carry, char carry_char,
                           bool overlapped) noexcept
        : iopipe_descriptor_impl_base(handles), text_mode_(text_mode), has_carry_(has_carry),
          carry_char_(carry_char), overlapped_(overlapped)
    {
    }
    // Parses the whole text form from `in` (see iopipe_descriptor for the rules and the errors).
    // Only the text is checked: the handles are not looked at.
    explicit iopipe_descriptor_impl(std::istream& in);

    // Writes the text form.
    void serialize(std::ostream& out) const;

    bool text_mode() const noexcept { return text_mode_; }
    bool has_carry() const noexcept { return has_carry_; }
    char carry_char() const noexcept { return carry_char_; }
    bool overlapped() const noexcept { return overlapped_; }

private:
    bool text_mode_  = false;
    bool has_carry_  = false;
    char carry_char_ = 0;
    bool overlapped_ = false;
};

}} // namespace sysdep::windows

// A subset of a pipe's ends with the pipe's mode, as values: it holds handle numbers, not the pipe,
// and keeps nothing alive. Copies share one immutable implementation.
//
// Text form: six fields separated by single blanks: the read handle and the write handle as unsigned
// 64-bit decimal numbers, the text-mode flag and the carry flag as 0 or 1, the carried character as
// a signed decimal number (-128 to 127), and the overlapped flag as 0 or 1; no trailing blank.
class FL_CORE_API iopipe_descriptor {
public:
    using impl_type = sysdep::windows::iopipe_descriptor_impl;

    // Null handles, every flag false, carried character 0. Allocates; throws std::bad_alloc.
    iopipe_descriptor();
    // Parses the text form. Leading and trailing blanks are allowed; fields after the two handles
    // may be missing (they read as 0), but a field that is present must be well formed and nothing
    // may follow the sixth. Throws std::runtime_error "parse_file_handle: bad stream" when a handle
    // number is missing, signed, malformed or above 2^64 - 1; std::runtime_error when a later field
    // is malformed, a flag is not 0 or 1, or text follows; boost::numeric::negative_overflow or
    // positive_overflow for a carried character below -128 or above 127. Each non-null handle must
    // be one this process may adopt as a pipe end: an open descriptor that is a FIFO or a socket;
    // otherwise std::runtime_error. The character-pointer form throws std::invalid_argument for null.
    explicit iopipe_descriptor(const std::string& text);
    explicit iopipe_descriptor(const char* text);
    // Adopts `impl`; a null pointer gives an empty descriptor (allocates).
    explicit iopipe_descriptor(const boost::shared_ptr<const impl_type>& impl);
    // Copies and moves share the implementation; a moved-from descriptor keeps its value.
    iopipe_descriptor(const iopipe_descriptor& other) noexcept;
    iopipe_descriptor(iopipe_descriptor&& other) noexcept;
    iopipe_descriptor& operator=(const iopipe_descriptor& other) noexcept;
    iopipe_descriptor& operator=(iopipe_descriptor&& other) noexcept;
    ~iopipe_descriptor();

    const impl_type& impl() const noexcept { return *impl_; }

    // The text form. Allocates; throws std::bad_alloc.
    operator std::string() const;

private:
    boost::shared_ptr<const impl_type> impl_;
};

}}} // namespace foundation::core::process
