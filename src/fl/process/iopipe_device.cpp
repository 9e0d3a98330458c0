#include "fl/process/iopipe_device.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "fl/except/system_error.hpp"
#include "fl/process/iopipe_error.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace process {

namespace {

constexpr int read_end_bit    = 1;
constexpr int write_end_bit   = 2;
constexpr int binary_mode_bit = 0x20;

// The most one system call reads or writes.
constexpr std::streamsize largest_transfer = 0xFFFFFFFF;
// The pieces of a larger write.
constexpr std::streamsize write_piece = 0x40000000;

std::string system_error_text(DWORD code, const char* function)
{
    return boost::system::system_error(except::detail::layer_error(code), function).what();
}

// The end of the data, or a read error.
std::streamsize read_failed(const char* function)
{
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
        return 0;
    throw iopipe_read_error(system_error_text(code, function));
}

// Closes an event when the scope ends.
class event_holder {
public:
    explicit event_holder(HANDLE event) noexcept : event_(event) {}
    ~event_holder()
    {
        if (event_ != nullptr)
            CloseHandle(event_);
    }
    event_holder(const event_holder&)            = delete;
    event_holder& operator=(const event_holder&) = delete;

private:
    HANDLE event_;
};

// Reads once into `target`, waiting for at least one byte; 0 at the end of the data.
std::streamsize read_some(HANDLE handle, bool overlapped, char* target, DWORD count)
{
    DWORD read = 0;
    if (!overlapped) {
        if (!ReadFile(handle, target, count, &read, nullptr))
            return read_failed("ReadFile");
        return read;
    }
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const event_holder event(record.hEvent);
    if (!ReadFile(handle, target, count, nullptr, &record) && GetLastError() != ERROR_IO_PENDING)
        return read_failed("AsyncReadFile");
    if (!GetOverlappedResult(handle, &record, &read, TRUE))
        return read_failed("GetOverlappedResult");
    return read;
}

void append_handle(std::string& text, const void* handle)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto value           = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    for (int shift = 60; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
}

} // namespace

namespace sysdep { namespace windows {

iopipe_device_impl::iopipe_device_impl(int mode) : text_mode_((mode & binary_mode_bit) == 0)
{
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    HANDLE read_handle  = nullptr;
    HANDLE write_handle = nullptr;
    if (!CreatePipe(&read_handle, &write_handle, &attributes, 0))
        except::detail::throw_layer_error(GetLastError(), "CreatePipe");
    handles_        = iopipe_handles(read_handle, write_handle);
    open_for_read_  = true;
    open_for_write_ = true;
}

iopipe_device_impl::iopipe_device_impl(const iopipe_descriptor_impl& descriptor) noexcept
    : iopipe_device_impl_base(descriptor.handles(), descriptor.handles().read_handle() != nullptr,
                              descriptor.handles().write_handle() != nullptr),
      text_mode_(descriptor.text_mode()), has_carry_(descriptor.has_carry()),
      carry_char_(descriptor.carry_char()), overlapped_(descriptor.overlapped())
{
}

iopipe_device_impl::~iopipe_device_impl()
{
    close_for_read();
    close_for_write();
}

std::streamsize iopipe_device_impl::read(char* buffer, std::streamsize n)
{
    if (!open_for_read_)
        throw iopipe_error("read called after close_for_read");
    if (n <= 0)
        return 0;
    // A byte kept from a one-byte read is returned at once: a peer may wait for our answer to it.
    if (has_carry_) {
        buffer[0]  = carry_char_;
        has_carry_ = false;
        return 1;
    }
    // A one-byte read takes up to two bytes and keeps the second.
    char pair[2];
    char* const target  = n == 1 ? pair : buffer;
    const DWORD count   = static_cast<DWORD>(n == 1 ? 2 : std::min(n, largest_transfer));
    std::streamsize got = read_some(handles_.read_handle(), overlapped_, target, count);
    if (n == 1) {
        if (got == 2) {
            carry_char_ = pair[1];
            has_carry_  = true;
            got         = 1;
        }
        if (got == 1)
            buffer[0] = pair[0];
    }
    return got;
}

std::streamsize iopipe_device_impl::write(const char* data, std::streamsize n)
{
    if (!open_for_write_)
        throw iopipe_error("write called after close_for_write");
    n                    = std::max<std::streamsize>(n, 0);
    std::streamsize done = 0;
    do { // an empty write still makes one call
        const DWORD piece = static_cast<DWORD>(std::min(n - done, write_piece));
        DWORD written     = 0;
        if (!WriteFile(handles_.write_handle(), data + done, piece, &written, nullptr))
            throw iopipe_write_error(system_error_text(GetLastError(), "WriteFile"));
        done += written;
    } while (done < n);
    return done;
}

void iopipe_device_impl::close_for_read() noexcept
{
    if (!open_for_read_)
        return;
    CloseHandle(handles_.read_handle());
    release_read_handle();
}

void iopipe_device_impl::close_for_write() noexcept
{
    if (!open_for_write_)
        return;
    CloseHandle(handles_.write_handle());
    release_write_handle();
}

iopipe_descriptor iopipe_device_impl::descriptor(int mode) const
{
    const iopipe_handles handles(
        open_for_read_ && (mode & read_end_bit) != 0 ? handles_.read_handle() : nullptr,
        open_for_write_ && (mode & write_end_bit) != 0 ? handles_.write_handle() : nullptr);
    return iopipe_descriptor(boost::make_shared<const iopipe_descriptor_impl>(handles, text_mode_, has_carry_,
                                                                              carry_char_, overlapped_));
}

}} // namespace sysdep::windows

iopipe_device_base::iopipe_device_base(int mode)
    : impl_(boost::make_shared<sysdep::windows::iopipe_device_impl>(mode))
{
}

iopipe_device_base::iopipe_device_base(const iopipe_descriptor& descriptor)
    : impl_(boost::make_shared<sysdep::windows::iopipe_device_impl>(descriptor.impl()))
{
}

iopipe_device_base::iopipe_device_base(const iopipe_device_base& other) noexcept            = default;
iopipe_device_base& iopipe_device_base::operator=(const iopipe_device_base& other) noexcept = default;
iopipe_device_base::~iopipe_device_base()                                                   = default;

const_iopipe_device::const_iopipe_device(const const_iopipe_device& other) noexcept            = default;
const_iopipe_device& const_iopipe_device::operator=(const const_iopipe_device& other) noexcept = default;
const_iopipe_device::~const_iopipe_device()                                                    = default;
const_iopipe_device::const_iopipe_device(const iopipe_descriptor& descriptor) : iopipe_device_base(descriptor)
{
}
const_iopipe_device::const_iopipe_device(int mode) : iopipe_device_base(mode) {}

const iopipe_handles& const_iopipe_device::handles() const noexcept
{
    return impl()->handles();
}

bool const_iopipe_device::is_open_for_read() const noexcept
{
    return impl()->is_open_for_read();
}

bool const_iopipe_device::is_open_for_write() const noexcept
{
    return impl()->is_open_for_write();
}

iopipe_descriptor const_iopipe_device::descriptor(const int& mode) const
{
    return impl()->descriptor(mode);
}

bool const_iopipe_device::operator==(const const_iopipe_device& other) const noexcept
{
    return impl() == other.impl();
}

bool const_iopipe_device::operator!=(const const_iopipe_device& other) const noexcept
{
    return impl() != other.impl();
}

bool const_iopipe_device::operator<(const const_iopipe_device& other) const noexcept
{
    return std::less<const void*>()(impl().get(), other.impl().get());
}

std::ostream& operator<<(std::ostream& out, const const_iopipe_device& device)
{
    std::string text = "pipe { source : ";
    append_handle(text, device.handles().read_handle());
    text += ", sink : ";
    append_handle(text, device.handles().write_handle());
    text += " }";
    return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

iopipe_device::iopipe_device(int mode) : const_iopipe_device(mode) {}
iopipe_device::iopipe_device(const iopipe_descriptor& descriptor) : const_iopipe_device(descriptor) {}
iopipe_device::iopipe_device(const iopipe_handles& handles, bool overlapped, int mode)
    : const_iopipe_device(iopipe_descriptor(boost::make_shared<const sysdep::windows::iopipe_descriptor_impl>(
          handles, (mode & binary_mode_bit) == 0, false, '\0', overlapped)))
{
}
iopipe_device::iopipe_device(const iopipe_device& other) noexcept            = default;
iopipe_device& iopipe_device::operator=(const iopipe_device& other) noexcept = default;
iopipe_device::~iopipe_device()                                              = default;

std::streamsize iopipe_device::read(char* buffer, std::streamsize n) const
{
    return impl()->read(buffer, n);
}

std::streamsize iopipe_device::write(const char* data, std::streamsize n) const
{
    return impl()->write(data, n);
}

void iopipe_device::close_for_read() const noexcept
{
    impl()->close_for_read();
}

void iopipe_device::close_for_write() const noexcept
{
    impl()->close_for_write();
}

void iopipe_device::release_read_handle() const noexcept
{
    impl()->release_read_handle();
}

void iopipe_device::release_write_handle() const noexcept
{
    impl()->release_write_handle();
}

}}} // namespace foundation::core::process
