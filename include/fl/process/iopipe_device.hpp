// Devices over anonymous pipes: copies of a device share one pipe, its open ends and its read state.
//
// No locks: one thread at a time may read a pipe and one thread at a time may write it; a reader and
// a writer on two threads do not interfere. Closing or releasing an end must not race with a read or
// a write on that end.
#pragma once

#include <ios>
#include <iosfwd>

#include <boost/iostreams/categories.hpp>
#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"
#include "fl/process/iopipe_descriptor.hpp"

namespace foundation { namespace core { namespace process {

namespace detail {

// The handles of a pipe and which of its ends are open (owned).
class iopipe_device_impl_base {
public:
    // An end that is closed or released has a null handle here.
    const iopipe_handles& handles() const noexcept { return handles_; }
    bool is_open_for_read() const noexcept { return open_for_read_; }
    bool is_open_for_write() const noexcept { return open_for_write_; }

    // The end's handle becomes null and its open flag false, without closing it: the caller owns
    // the handle from then on. The other end is untouched (not even written: another thread may be
    // using it).
    void release_read_handle() noexcept
    {
        handles_.read_handle_ = nullptr;
        open_for_read_        = false;
    }
    void release_write_handle() noexcept
    {
        handles_.write_handle_ = nullptr;
        open_for_write_        = false;
    }

protected:
    iopipe_device_impl_base() noexcept = default;
    iopipe_device_impl_base(const iopipe_handles& handles, bool open_for_read, bool open_for_write) noexcept
        : handles_(handles), open_for_read_(open_for_read), open_for_write_(open_for_write)
    {
    }
    ~iopipe_device_impl_base() = default;

    iopipe_handles handles_;
    bool open_for_read_  = false;
    bool open_for_write_ = false;
};

} // namespace detail

namespace sysdep { namespace windows {

// The shared state of one pipe. Owns each end whose open flag is set and closes it exactly once (by
// close_for_read / close_for_write or by the destructor, which ignores failures).
class iopipe_device_impl : public detail::iopipe_device_impl_base {
public:
    // A new pipe (see iopipe_device(int)). Throws boost::system::system_error "CreatePipe: <reason>".
    explicit iopipe_device_impl(int mode);
    // Adopts the descriptor's non-null handles.
    explicit iopipe_device_impl(const iopipe_descriptor_impl& descriptor) noexcept;
    ~iopipe_device_impl();
    iopipe_device_impl(const iopipe_device_impl&)            = delete;
    iopipe_device_impl& operator=(const iopipe_device_impl&) = delete;

    bool text_mode() const noexcept { return text_mode_; }
    bool has_carry() const noexcept { return has_carry_; }
    char carry_char() const noexcept { return carry_char_; }
    bool overlapped() const noexcept { return overlapped_; }

    // See iopipe_device.
    std::streamsize read(char* buffer, std::streamsize n);
    std::streamsize write(const char* data, std::streamsize n);
    void close_for_read() noexcept;
    void close_for_write() noexcept;
    iopipe_descriptor descriptor(int mode) const;

private:
    bool text_mode_  = false;
    bool has_carry_  = false;
    char carry_char_ = 0;
    bool overlapped_ = false;
};

}} // namespace sysdep::windows

// What every device holds: a share of one pipe.
class FL_CORE_API iopipe_device_base {
protected:
    // A new pipe for `mode` (see iopipe_device(int)).
    explicit iopipe_device_base(int mode);
    // Adopts the descriptor's handles.
    explicit iopipe_device_base(const iopipe_descriptor& descriptor);
    iopipe_device_base(const iopipe_device_base& other) noexcept;
    iopipe_device_base& operator=(const iopipe_device_base& other) noexcept;
    ~iopipe_device_base();

    // The shared implementation.
    const boost::shared_ptr<sysdep::windows::iopipe_device_impl>& impl() const noexcept { return impl_; }

private:
    boost::shared_ptr<sysdep::windows::iopipe_device_impl> impl_;
};

// The read-only view of a device: queries, comparison and descriptors.
class FL_CORE_API const_iopipe_device : public iopipe_device_base {
public:
    const_iopipe_device(const const_iopipe_device& other) noexcept;
    const_iopipe_device& operator=(const const_iopipe_device& other) noexcept;
    ~const_iopipe_device();

    // The pipe's handles; a closed or released end shows a null handle.
    const iopipe_handles& handles() const noexcept;
    bool is_open_for_read() const noexcept;
    bool is_open_for_write() const noexcept;

    // A descriptor carrying the read end if it is open and `mode` has bit 1, the write end if it is
    // open and `mode` has bit 2 (a null handle otherwise), and the pipe's mode and read state.
    // Allocates; throws std::bad_alloc.
    iopipe_descriptor descriptor(const int& mode) const;

    // Two devices are equal exactly when they share one pipe; the order is that of the shared
    // implementations' addresses.
    bool operator==(const const_iopipe_device& other) const noexcept;
    bool operator!=(const const_iopipe_device& other) const noexcept;
    bool operator<(const const_iopipe_device& other) const noexcept;

protected:
    explicit const_iopipe_device(const iopipe_descriptor& descriptor);
    explicit const_iopipe_device(int mode);
};

// Writes "pipe { source : <read handle>, sink : <write handle> }", each handle as 16 upper-case
// hexadecimal digits without prefix; a closed or released end prints as zeros. Leaves the stream's
// format flags as they were.
FL_CORE_API std::ostream& operator<<(std::ostream& out, const const_iopipe_device& device);

// A bidirectional Boost.Iostreams device of char over a pipe. Every operation is const and acts on
// the shared pipe. The stream buffer never closes a device: closing it flushes output and leaves the
// ends open.
class FL_CORE_API iopipe_device : public const_iopipe_device {
public:
    using char_type = char;
    using category  = boost::iostreams::bidirectional_device_tag;

    // A new pipe, both ends open and not inheritable (close-on-exec; a launch makes the ends it
    // passes inheritable in the child only); text mode unless `mode` has 0x20. Throws
    // boost::system::system_error "CreatePipe: <reason>" when no pipe can be made.
    explicit iopipe_device(int mode = 0x20);
    // Adopts the descriptor's handles: the device owns (and closes) each non-null one.
    explicit iopipe_device(const iopipe_descriptor& descriptor);
    // Adopts existing handles, text mode unless `mode` has 0x20, nothing carried.
    iopipe_device(const iopipe_handles& handles, bool overlapped, int mode);
    iopipe_device(const iopipe_device& other) noexcept;
    iopipe_device& operator=(const iopipe_device& other) noexcept;
    ~iopipe_device();

    // Reads up to `n` bytes into `buffer` and returns how many were read, waiting for at least one;
    // 0 at the end of the data (the write end of the pipe is closed everywhere), also for n = 0. A
    // byte kept from an earlier one-byte read is returned at once, alone. Counts above 2^32 - 1 read
    // at most that many. Throws iopipe_error "read called after close_for_read" when the read end is
    // closed or released, iopipe_read_error when the read fails. A one-byte read takes up to two
    // bytes from the pipe and keeps the second for the next read (of any device sharing the pipe).
    std::streamsize read(char* buffer, std::streamsize n) const;
    // Writes all `n` bytes (in pieces when there are more than 2^32 - 1) and returns n. Throws
    // iopipe_error "write called after close_for_write" when the write end is closed or released,
    // iopipe_write_error when a write fails (also when no reader is left: the process is not
    // signalled); part of the data may have been written then.
    std::streamsize write(const char* data, std::streamsize n) const;

    // Closes the end if it is open (failures ignored); otherwise does nothing.
    void close_for_read() const noexcept;
    void close_for_write() const noexcept;
    // Gives up the end without closing it: its handle becomes null, the caller owns it.
    void release_read_handle() const noexcept;
    void release_write_handle() const noexcept;
};

}}} // namespace foundation::core::process
