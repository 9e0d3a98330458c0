// Errors of anonymous pipes and their devices.
#pragma once

#include <ios>
#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace process {

// A read or write on a pipe end that is closed or released. Built from the message and
// std::io_errc::stream: what() is the message, ": " and the standard library's text for that code.
class FL_CORE_API iopipe_error : public std::ios_base::failure {
public:
    explicit iopipe_error(const std::string& message);
    iopipe_error(const iopipe_error&)            = default;
    iopipe_error(iopipe_error&&)                 = default;
    iopipe_error& operator=(const iopipe_error&) = default;
    iopipe_error& operator=(iopipe_error&&)      = default;
    ~iopipe_error() override;
};

// A read from the pipe failed (not the end of the data): the message names the failing call and the
// system's reason ("ReadFile: <reason>").
class FL_CORE_API iopipe_read_error : public iopipe_error {
public:
    explicit iopipe_read_error(const std::string& message);
    iopipe_read_error(const iopipe_read_error&)            = default;
    iopipe_read_error(iopipe_read_error&&)                 = default;
    iopipe_read_error& operator=(const iopipe_read_error&) = default;
    iopipe_read_error& operator=(iopipe_read_error&&)      = default;
    ~iopipe_read_error() override;
};

// A write to the pipe failed, also when its reading end is closed ("WriteFile: <reason>"). Part of
// the data may have been written.
class FL_CORE_API iopipe_write_error : public iopipe_error {
public:
    explicit iopipe_write_error(const std::string& message);
    iopipe_write_error(const iopipe_write_error&)            = default;
    iopipe_write_error(iopipe_write_error&&)                 = default;
    iopipe_write_error& operator=(const iopipe_write_error&) = default;
    iopipe_write_error& operator=(iopipe_write_error&&)      = default;
    ~iopipe_write_error() override;
};

// For failures to close a pipe end; the library never throws it (closing ignores failures).
class FL_CORE_API iopipe_close_error : public iopipe_error {
public:
    explicit iopipe_close_error(const std::string& message);
    iopipe_close_error(const iopipe_close_error&)            = default;
    iopipe_close_error(iopipe_close_error&&)                 = default;
    iopipe_close_error& operator=(const iopipe_close_error&) = default;
    iopipe_close_error& operator=(iopipe_close_error&&)      = default;
    ~iopipe_close_error() override;
};

}}} // namespace foundation::core::process
