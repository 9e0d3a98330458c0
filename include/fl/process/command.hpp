// The program a child process runs and the arguments it receives.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace process {

// A program name and its arguments, each kept exactly as the caller passed it: nothing is searched,
// quoted or checked here (an empty name and empty arguments are stored as they are). A plain value
// type: copies are deep. Not synchronised: one object must not be changed while another thread uses
// it. Every operation that stores text allocates and may throw std::bad_alloc, leaving the object as
// it was.
class FL_CORE_API command {
public:
    command(const std::string& name);
    command(const command& other);
    ~command();
    // Self-assignment leaves the object unchanged.
    command& operator=(const command& other);

    // Replaces the name; returns the object for chaining.
    command& name(const std::string& name);
    const std::string& name() const { return name_; }

    // The arguments themselves, in order: callers add arguments by pushing onto the vector.
    std::vector<std::string>& args() { return args_; }
    const std::vector<std::string>& args() const { return args_; }

private:
    std::string name_;
    std::vector<std::string> args_;
};

// Writes the name, then, if there are arguments, one blank and the arguments with one blank between
// two neighbours and none after the last. Nothing is quoted: this is a text for people (failure
// messages name commands this way), not the command line a launch builds.
FL_CORE_API std::ostream& operator<<(std::ostream& out, const command& cmd);

// Names and arguments equal byte for byte (case-sensitive).
FL_CORE_API bool operator==(const command& left, const command& right);

// A strict weak order consistent with ==: the names decide (std::string::compare, bytes as unsigned
// values, a proper prefix first), and for equal names the argument vectors decide lexicographically
// by the same comparison (a proper prefix first).
FL_CORE_API bool operator<(const command& left, const command& right);

namespace detail {

// The default of make_command's optional arguments: one empty string that lives from the library's
// load to its unload; every call returns this same object. Never allocates, never throws.
FL_CORE_API const std::string& unspecified() noexcept;

} // namespace detail

// A command named `name` whose arguments are a1 and then a2 ... a10 up to the first parameter that
// *is* the object detail::unspecified() returns (by address, not by content): that parameter and
// every one after it are left out. a1 is always taken, even when it is the marker. An empty string
// that is not the marker is an argument like any other. Throws std::bad_alloc.
FL_CORE_API command
make_command(const std::string& name, const std::string& a1, const std::string& a2 = detail::unspecified(),
             const std::string& a3 = detail::unspecified(), const std::string& a4 = detail::unspecified(),
             const std::string& a5 = detail::unspecified(), const std::string& a6 = detail::unspecified(),
             const std::string& a7 = detail::unspecified(), const std::string& a8 = detail::unspecified(),
             const std::string& a9 = detail::unspecified(), const std::string& a10 = detail::unspecified());

}}} // namespace foundation::core::process
