/*
 * Writes the leak dump through an output stream whose buffer gathers text in a fixed 8192-byte
 * area and passes it to a Windows file handle. The constructor opens the file, write_dump_block
 * formats one call site at a time into the stream, and close() or the destructor writes out the
 * rest before the handle goes.
 */
#include "fl/mem/leak_debug_dump.hpp"

#include <cstring>
#include <iostream>

namespace foundation { namespace core { namespace mem { namespace detail {

namespace {

constexpr const char* dump_variable = "VELDAR_MLEAKS_DUMP_FILE";

} // namespace

MLeaksDumpStream::file_buffer::file_buffer() noexcept
{
    setp(area_, area_ + sizeof area_);
}

MLeaksDumpStream::file_buffer::~file_buffer()
{
    close();
}

bool MLeaksDumpStream::file_buffer::open(const char* name) noexcept
{
    const HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null, so file_ is set only after
    // this test: is_open() takes any non-null handle for an open file.
    if (file == INVALID_HANDLE_VALUE)
        return false;
    file_   = file;
    failed_ = false;
    setp(area_, area_ + sizeof area_);
    return true;
}

bool MLeaksDumpStream::file_buffer::close() noexcept
{
    // Having no file counts as success, so the destructor can call this again after an explicit
    // close.
    if (file_ == nullptr)
        return true;
    // The flush needs the handle and so comes first; the handle is closed even when the flush
    // fails.
    const bool flushed = flush_area();
    const bool closed  = CloseHandle(file_) != FALSE;
    file_              = nullptr;
    return flushed && closed;
}

bool MLeaksDumpStream::file_buffer::write_out(const char* data, std::size_t size) noexcept
{
    if (failed_ || file_ == nullptr)
        return false;
    if (size != 0 && zrpal::write_file_fully(file_, data, size) == FALSE)
        failed_ = true;
    return !failed_;
}

bool MLeaksDumpStream::file_buffer::flush_area() noexcept
{
    const bool written = write_out(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // The area is emptied even after a failed write: the text is dropped, and overflow() and
    // xsputn() find room again.
    setp(area_, area_ + sizeof area_);
    return written;
}

MLeaksDumpStream::file_buffer::int_type MLeaksDumpStream::file_buffer::overflow(int_type c)
{
    if (!flush_area())
        return traits_type::eof();
    // An eof argument asks for the flush alone; not_eof turns it into a value that does not read
    // as failure.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize MLeaksDumpStream::file_buffer::xsputn(const char_type* text, std::streamsize size)
{
    // With 8000 bytes buffered the room is 192: a text of 192 is copied and fills the area, one of
    // 193 flushes the 8000 and goes straight to the file.
    const auto room = epptr() - pptr();
    if (size <= room) {
        std::memcpy(pptr(), text, static_cast<std::size_t>(size));
        pbump(static_cast<int>(size));
        return size;
    }
    // Longer than the room left: what is buffered, then the text itself.
    if (!flush_area() || !write_out(text, static_cast<std::size_t>(size)))
        return 0;
    return size;
}

int MLeaksDumpStream::file_buffer::sync()
{
    return flush_area() ? 0 : -1;
}

MLeaksDumpStream::MLeaksDumpStream() : MLeaksDumpStream(zrpal::read_environment(dump_variable)) {}

// The base is built before buffer_, so it can only store the address here; nothing may be written
// until the members exist.
MLeaksDumpStream::MLeaksDumpStream(const char* name) : std::ostream(&buffer_)
{
    if (name == nullptr)
        return;
    name_ = name;
    if (buffer_.open(name)) {
        std::cerr << "Dumping MLEAKS " << name_ << std::endl;
        return;
    }
    // The open's own error, before anything else can change it.
    const DWORD error = GetLastError();
    setstate(std::ios_base::badbit);
    std::cerr << "Failed openning " << name_ << "; errno=" << error << std::endl;
}

MLeaksDumpStream::~MLeaksDumpStream()
{
    // After an explicit close() this returns at once, so no closing notice is printed.
    if (!buffer_.is_open())
        return;
    try {
        std::cerr << "Dumping MLEAKS. Closed " << name_ << std::endl;
    } catch (...) {
        // Closing the file matters more than the notice.
    }
    close();
}

void MLeaksDumpStream::close() noexcept
{
    if (!buffer_.close()) {
        try {
            setstate(std::ios_base::failbit);
        } catch (...) {
            // A stream that throws on failure: the state is set all the same.
        }
    }
}

void write_dump_block(std::ostream& os, std::size_t index, const diag::stacktrace_base& trace)
{
    if (index > 0)
        os << '\n';
    os << "MLEAKS CALLSITE " << index << '\n' << diag::symbolic;
    trace.format(os, nullptr);
    os << '\n';
}

}}}} // namespace foundation::core::mem::detail
