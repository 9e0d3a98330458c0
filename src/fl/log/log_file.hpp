// Log files: how their names are made, and the backend that writes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Writes each formatted record followed by a line feed to its file: at once (a record is in the
// file once it is consumed), or, once hold_records() was called, held in a buffer and written with
// the others of its batch by one write at write_held() (the feeding sink calls it at the end of
// each batch), or earlier when the buffer holds hold_limit bytes. The file is opened (see
// zrpal::open_private_file: private, never through a symbolic link, never a file planted by
// someone else) when the first record is written, and always for appending, so that several
// backends of the process and outside writers may share it: it is truncated only the first time
// the process opens that file (a process-wide set of the files opened, kept across fork). At most
// every few milliseconds the backend checks that the file still has a name and opens the name anew
// when it has none (deleted or moved away).
//
// Failures: each failed open or write throws std::system_error (the records being written are
// lost, the next write tries again with the file opened anew). A record cut short by a failed
// write leaves its start in the file; the next record written there starts on a new line. Standard
// error gets one line when a stretch of failures begins (why) and one when it ends (how many
// records were lost), also when the backend is destroyed during the stretch; held records are
// written before that. Used by one feeding thread at a time.
class log_file_backend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
public:
    static constexpr std::size_t hold_limit = 64 * 1024;

    // The first backend of the process registers the fork child handler of the set of files
    // opened; make backends on a thread that does not race a fork.
    explicit log_file_backend(std::string path);
    ~log_file_backend();
    log_file_backend(const log_file_backend&)            = delete;
    log_file_backend& operator=(const log_file_backend&) = delete;

    const std::string& path() const noexcept { return path_; }

    // Allocates (std::bad_alloc) while the buffer grows to its largest size.
    void consume(const boost::log::record_view& record, const string_type& formatted);
    // From now on records are held until write_held().
    void hold_records() noexcept { holding_ = true; }
    // Writes the records held, if any, with one write (more only when the system takes part of it).
    void write_held();
    void flush() { write_held(); }

private:
    void open();
    void close() noexcept;
    void reopen_when_unlinked();
    [[noreturn]] void fail(const char* action, int error, std::uint64_t lost);
    void end_failing_stretch() noexcept;

    std::string path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    zrpal::file_identity identity_;
    std::chrono::steady_clock::time_point next_link_check_;
    bool torn_          = false; // the last record written was cut short
    bool holding_       = false;
    std::uint64_t lost_ = 0; // records lost in the current stretch of failures
    std::string held_;       // whole lines, each ended by a line feed
    std::uint64_t held_count_ = 0;
};

}}}} // namespace foundation::core::log::internal
