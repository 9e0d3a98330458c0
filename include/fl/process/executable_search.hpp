// Finding the program a command name refers to, the way a shell finds it.
#pragma once

#include <string>

#include <boost/exception/exception.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/system_error.hpp>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace process {

// The file that `name` runs, or an empty optional when there is none. The launch of a child never
// searches: a caller with a bare program name resolves it here first.
//  - A name holding '/' is checked as given (relative to the current directory unless it starts
//    with '/') and returned unchanged when it is runnable.
//  - Any other name is looked for only along PATH, never in the current directory first: each
//    directory of PATH in order (split at ':', empty entries skipped), the candidate being the
//    directory, '/' (unless the directory ends with one) and the name. The first runnable candidate
//    is returned as that text.
// Runnable means a regular file, after symbolic links, that the caller's effective user may execute:
// directories and files without execute permission are passed over, and so are candidates that
// cannot be reached (a missing or unreadable directory, a component that is no directory, a loop of
// links, too long a name, a stale network file). Any other error of the file system ends the search
// with boost::system::system_error whose code is the system's error code (in the library's category
// of system errors; it compares equal to the boost::system::errc value) and whose text is the
// candidate. PATH is read
// once per process, on the first call, and never again: later changes of PATH are not seen; an unset
// or empty PATH finds nothing for a bare name. Safe to call from several threads at once; takes no
// lock; allocates (std::bad_alloc).
FL_CORE_API boost::optional<std::string> which(const std::string& name);

// An error for a command that cannot be found, offered to callers (nothing in the library throws
// it): Boost's system_error with the caller's text and the "file not found" code among the system's
// error codes (equal to boost::system::errc::no_such_file_or_directory), so what() reads the text, ": " and
// the system's message (the message alone for an empty text).
class FL_CORE_API command_not_found : public boost::system::system_error, public virtual boost::exception {
public:
    explicit command_not_found(const std::string& message);
    command_not_found(const command_not_found& other);
    command_not_found& operator=(const command_not_found& other);
    ~command_not_found() override;
};

}}} // namespace foundation::core::process
