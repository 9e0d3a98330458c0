// Where a child's standard streams come from and go to: the redirection kinds and the three
// variants a context holds, one per stream.
//
// Every kind prints itself, compares equal and orders: the three empty kinds are all alike (== is
// always true, < always false); the file kinds compare their file names byte for byte; the pipe
// kinds compare their devices (equal when they share one pipe). A variant orders by its
// alternative's index first, then by the content. Nothing here touches the operating system: the
// launch opens files and hands out pipe ends. Not synchronised; copying a pipe kind shares its pipe.
#pragma once

#include <iosfwd>
#include <string>

#include <boost/variant/variant.hpp>

#include "fl/export.hpp"
#include "fl/process/iopipe.hpp"
#include "fl/process/iopipe_device.hpp"

namespace foundation { namespace core { namespace process {

// The stream stays the parent's own. Prints "inherit_from_parent".
struct FL_CORE_API inherit_from_parent {};

// Output that goes nowhere (the null device). Prints "discard".
struct FL_CORE_API discard {};

// Standard error goes where standard output goes. Prints "merge_with_stdout".
struct FL_CORE_API merge_with_stdout {};

// Standard input read from the file named, as given. Prints read_from_file "<name>" (the name is
// not escaped). Copying allocates (std::bad_alloc).
struct FL_CORE_API read_from_file {
    explicit read_from_file(const std::string& file);
    read_from_file(const read_from_file& other);
    read_from_file& operator=(const read_from_file& other);
    ~read_from_file();

    const std::string& file_string() const noexcept { return file_; }

private:
    std::string file_;
};

// Output written to the file named, which is emptied first. Prints overwrite_file "<name>".
struct FL_CORE_API overwrite_file {
    explicit overwrite_file(const std::string& file);
    overwrite_file(const overwrite_file& other);
    overwrite_file& operator=(const overwrite_file& other);
    ~overwrite_file();

    const std::string& file_string() const noexcept { return file_; }

private:
    std::string file_;
};

// Output appended to the file named. Prints append_to_file "<name>".
struct FL_CORE_API append_to_file {
    explicit append_to_file(const std::string& file);
    append_to_file(const append_to_file& other);
    append_to_file& operator=(const append_to_file& other);
    ~append_to_file();

    const std::string& file_string() const noexcept { return file_; }

private:
    std::string file_;
};

// Standard input read from the read end of a pipe, which the kind shares with the iopipe it was
// made from. Prints "pipe_from " and the device.
class FL_CORE_API pipe_from {
public:
    explicit pipe_from(iopipe& pipe);
    pipe_from(const pipe_from& other) noexcept;
    pipe_from& operator=(const pipe_from& other) noexcept;
    ~pipe_from();

    const iopipe_device& device() const noexcept { return device_; }

private:
    iopipe_device device_;
};

// Output written to the write end of a pipe shared with the iopipe it was made from. Prints
// "pipe_to " and the device.
class FL_CORE_API pipe_to {
public:
    explicit pipe_to(iopipe& pipe);
    pipe_to(const pipe_to& other) noexcept;
    pipe_to& operator=(const pipe_to& other) noexcept;
    ~pipe_to();

    const iopipe_device& device() const noexcept { return device_; }

private:
    iopipe_device device_;
};

FL_CORE_API std::ostream& operator<<(std::ostream& out, const inherit_from_parent& kind);
FL_CORE_API std::ostream& operator<<(std::ostream& out, const discard& kind);
FL_CORE_API std::ostream& operator<<(std::ostream& out, const merge_with_stdout& kind);
FL_CORE_API std::ostream& operator<<(std::ostream& out, const read_from_file& kind);
FL_CORE_API std::ostream& operator<<(std::ostream& out, const overwrite_file& kind);
FL_CORE_API std::ostream& operator<<(std::ostream& out, const append_to_file& kind);
FL_CORE_API std::ostream& operator<<(std::ostream& out, const pipe_from& kind);
FL_CORE_API std::ostream& operator<<(std::ostream& out, const pipe_to& kind);

FL_CORE_API bool operator==(const inherit_from_parent& left, const inherit_from_parent& right);
FL_CORE_API bool operator==(const discard& left, const discard& right);
FL_CORE_API bool operator==(const merge_with_stdout& left, const merge_with_stdout& right);
FL_CORE_API bool operator==(const read_from_file& left, const read_from_file& right);
FL_CORE_API bool operator==(const overwrite_file& left, const overwrite_file& right);
FL_CORE_API bool operator==(const append_to_file& left, const append_to_file& right);
FL_CORE_API bool operator==(const pipe_from& left, const pipe_from& right);
FL_CORE_API bool operator==(const pipe_to& left, const pipe_to& right);

FL_CORE_API bool operator<(const inherit_from_parent& left, const inherit_from_parent& right);
FL_CORE_API bool operator<(const discard& left, const discard& right);
FL_CORE_API bool operator<(const merge_with_stdout& left, const merge_with_stdout& right);
FL_CORE_API bool operator<(const read_from_file& left, const read_from_file& right);
FL_CORE_API bool operator<(const overwrite_file& left, const overwrite_file& right);
FL_CORE_API bool operator<(const append_to_file& left, const append_to_file& right);
FL_CORE_API bool operator<(const pipe_from& left, const pipe_from& right);
FL_CORE_API bool operator<(const pipe_to& left, const pipe_to& right);

// The redirections each stream accepts, in this index order (a default value holds index 0,
// inherit_from_parent).
using input_redirection = boost::variant<inherit_from_parent, pipe_from, read_from_file>;
using output_redirection =
    boost::variant<inherit_from_parent, pipe_to, overwrite_file, append_to_file, discard>;
using error_redirection =
    boost::variant<inherit_from_parent, pipe_to, overwrite_file, append_to_file, discard, merge_with_stdout>;

}}} // namespace foundation::core::process
