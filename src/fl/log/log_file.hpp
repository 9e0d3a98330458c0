// Log files: how their names are made, and the backend that writes them.
#pragma once

#include <string>

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/optional.hpp>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// The name of a log file. A given name is used as it stands apart from its placeholders; without
// one, the file is "$0_dbg_$$.log" in `directory` (the directory itself is taken literally). The
// placeholders: "$$" the process id in decimal, "$0" the executable's file name, "$u" one random
// "%%%%-%%%%-%%%%-%%%%" of hexadecimal digits (the same for every "$u" of the name). Replacement
// texts are inserted as they stand and never scanned again. Allocates; throws std::bad_alloc and
// what Boost.Filesystem throws for the random part.
std::string expand_log_file_pattern(const std::string& directory, const boost::optional<std::string>& name);

// Writes each formatted record followed by a line feed straight to its file, so that a record is
// in the file once it is consumed. The file is opened when the first record comes: truncated the
// first time, for appending after a failure (never truncated again); it is private (0600) and a
// symbolic link at its name is never followed. A file that cannot be opened is reported once on
// standard error; each failed open or write throws std::system_error (the record is lost, the
// next one tries again). Used by one feeding thread at a time.
class log_file_backend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
public:
    explicit log_file_backend(std::string path);
    ~log_file_backend();
    log_file_backend(const log_file_backend&)            = delete;
    log_file_backend& operator=(const log_file_backend&) = delete;

    const std::string& path() const noexcept { return path_; }

    void consume(const boost::log::record_view& record, const string_type& formatted);
    // Records are written as they come; nothing is held back.
    void flush() {}

private:
    void open();
    void close() noexcept;

    std::string path_;
    HANDLE file_   = INVALID_HANDLE_VALUE;
    bool opened_   = false;
    bool reported_ = false;
    std::string line_;
};

}}}} // namespace foundation::core::log::internal
