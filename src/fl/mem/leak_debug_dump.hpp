// The leak dump: the file that VELDAR_MLEAKS_DUMP_FILE names, written by the leak-debug functions
// (fl/mem/leaks_debug.hpp) with one block per tagged call site.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

#include "fl/diag/stacktrace.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem { namespace detail {

// An output stream over a file opened close-on-exec through the platform layer, created or
// emptied. Used by one thread at a time.
class MLeaksDumpStream : public std::ostream {
public:
    // The file VELDAR_MLEAKS_DUMP_FILE names (not read in a process with raised privileges); when
    // the variable is unset, nothing is opened and nothing is written to std::cerr.
    MLeaksDumpStream();
    // The file `name`; null: nothing. On success writes "Dumping MLEAKS <name>" to std::cerr, else
    // "Failed openning <name>; errno=<the open's error number>". Allocates; throws std::bad_alloc
    // and what std::cerr throws.
    explicit MLeaksDumpStream(const char* name);
    // When the file is open, writes "Dumping MLEAKS. Closed <name>" to std::cerr and closes it.
    // Never throws.
    ~MLeaksDumpStream() override;

    MLeaksDumpStream(const MLeaksDumpStream&)            = delete;
    MLeaksDumpStream& operator=(const MLeaksDumpStream&) = delete;

    bool is_open() const noexcept { return buffer_.is_open(); }
    const std::string& file_name() const noexcept { return name_; }

    // Writes what is buffered and closes the file; a failure sets the fail state. Never throws.
    void close() noexcept;

private:
    // Buffered writes to a file handle; a failed write makes every later one fail.
    class file_buffer : public std::streambuf {
    public:
        file_buffer() noexcept;
        ~file_buffer() override;
        file_buffer(const file_buffer&)            = delete;
        file_buffer& operator=(const file_buffer&) = delete;

        // Creates or empties `name`; false with the last error set when it cannot be opened.
        bool open(const char* name) noexcept;
        bool is_open() const noexcept { return file_ != nullptr; }
        // Writes what is buffered and closes the file; false when either failed.
        bool close() noexcept;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char_type* text, std::streamsize size) override;
        int sync() override;

    private:
        bool write_out(const char* data, std::size_t size) noexcept;
        bool flush_area() noexcept;

        HANDLE file_ = nullptr;
        bool failed_ = false;
        char area_[8192];
    };

    file_buffer buffer_;
    std::string name_;
};

// Writes block `index` of the dump: an empty line before every block but the first, then
// "MLEAKS CALLSITE <index>", the frames of `trace` in the symbolic format (which `os` keeps) and an
// empty line. Throws what the stream and the symbol lookup throw.
void write_dump_block(std::ostream& os, std::size_t index, const diag::stacktrace_base& trace);

}}}} // namespace foundation::core::mem::detail
