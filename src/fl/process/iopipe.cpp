#include "fl/process/iopipe.hpp"

namespace foundation { namespace core { namespace process {

namespace detail {

iopipe_components::iopipe_components(const iopipe_device& device) : device_(device), buffer_(device_) {}

iopipe_components::~iopipe_components() = default;

} // namespace detail

iopipe::iopipe(int mode) : iopipe_components(iopipe_device(mode)), std::basic_iostream<char>(&buffer_) {}

iopipe::iopipe(const iopipe_descriptor& descriptor)
    : iopipe_components(iopipe_device(descriptor)), std::basic_iostream<char>(&buffer_)
{
}

iopipe::iopipe(const iopipe_device& device) : iopipe_components(device), std::basic_iostream<char>(&buffer_)
{
}

iopipe::~iopipe()
{
    try {
        if (buffer_.is_open())
            buffer_.close(); // writes buffered output
    } catch (...) {
    }
}

void iopipe::close()
{
    if (device_.is_open_for_write())
        close_for_write();
    if (device_.is_open_for_read())
        close_for_read();
}

void iopipe::close_for_read()
{
    device_.close_for_read();
}

void iopipe::close_for_write()
{
    // The buffer itself, not flush(): a stream at the end of its input still writes its output.
    if (buffer_.pubsync() == -1)
        setstate(std::ios_base::badbit);
    device_.close_for_write();
}

iopipe_device iopipe::device()
{
    return device_;
}

const_iopipe_device iopipe::device() const
{
    return device_;
}

bool iopipe::is_open_for_read() const
{
    return device_.is_open_for_read();
}

bool iopipe::is_open_for_write() const
{
    return device_.is_open_for_write();
}

}}} // namespace foundation::core::process
