// Anonymous pipes as standard iostreams.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include <boost/iostreams/stream_buffer.hpp>
#include <boost/noncopyable.hpp>

#include "fl/export.hpp"
#include "fl/process/iopipe_descriptor.hpp"
#include "fl/process/iopipe_device.hpp"
#include "fl/process/iopipe_error.hpp"

namespace foundation { namespace core { namespace process {

namespace detail {

// The device and the stream buffer over it (4096-byte buffers, 4 characters of put-back), built
// before the stream that uses them.
class FL_CORE_API iopipe_components {
protected:
    using buffer_type =
        boost::iostreams::stream_buffer<iopipe_device, std::char_traits<char>, std::allocator<char>,
                                        boost::iostreams::bidirectional>;

    explicit iopipe_components(const iopipe_device& device);
    ~iopipe_components();

    iopipe_device device_;
    buffer_type buffer_;
};

} // namespace detail

// An iostream over a pipe's two ends. The stream buffers input and output; a device error reaches
// the stream operations, which set the bad bit (and rethrow it when the exception mask asks).
class FL_CORE_API iopipe : private boost::noncopyable,
                           private detail::iopipe_components,
                           public std::basic_iostream<char> {
public:
    // A new pipe (see iopipe_device(int)).
    explicit iopipe(int mode = 0x20);
    // Adopts the descriptor's handles.
    explicit iopipe(const iopipe_descriptor& descriptor);
    // Shares `device`'s pipe.
    explicit iopipe(const iopipe_device& device);
    // Flushes buffered output (failures are swallowed) and drops this share of the pipe; the ends
    // close when the last device sharing the pipe goes.
    ~iopipe() override;

    // If the write end is open: flush, then close it; then close the read end if it is open.
    void close();
    // Closes the read end (nothing is flushed).
    void close_for_read();
    // Flushes, then closes the write end.
    void close_for_write();

    // Devices sharing this pipe.
    iopipe_device device();
    const_iopipe_device device() const;

    bool is_open_for_read() const;
    bool is_open_for_write() const;
};

}}} // namespace foundation::core::process
