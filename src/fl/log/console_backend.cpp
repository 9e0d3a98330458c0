/*
 * Writes each formatted log line, with a newline added, to an output stream, going straight to the
 * standard handle where std::cout or std::cerr still has its initial buffer.
 */
#include "fl/log/console_backend.hpp"

#include <iostream>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

// The buffers the standard streams start with (<iostream> makes them before this is read).
std::streambuf* const standard_output_buffer = std::cout.rdbuf();
std::streambuf* const standard_error_buffer  = std::cerr.rdbuf();

} // namespace

console_backend::console_backend(std::ostream& stream) : stream_(stream) {}

void console_backend::consume(const boost::log::record_view&, const string_type& line)
{
    text_.assign(line).push_back('\n');
    // If the program has given std::cout another buffer, the line goes through the stream instead,
    // so redirected output still catches the log.
    if (&stream_ == &std::cout && stream_.rdbuf() == standard_output_buffer)
        zrpal::write_file_fully(GetStdHandle(STD_OUTPUT_HANDLE), text_.data(), text_.size());
    else if (&stream_ == &std::cerr && stream_.rdbuf() == standard_error_buffer)
        zrpal::write_file_fully(GetStdHandle(STD_ERROR_HANDLE), text_.data(), text_.size());
    else
        stream_.write(text_.data(), static_cast<std::streamsize>(text_.size())).flush();
}

}}}} // namespace foundation::core::log::internal
