// Everything a launch needs besides the command: the child's environment, its standard streams,
// working directory, user, the handles and pipes it inherits, and its creation flags.
#pragma once

#include <iosfwd>
#include <map>
#include <set>
#include <string>

#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include "fl/export.hpp"
#include "fl/process/iopipe.hpp"
#include "fl/process/iopipe_descriptor.hpp"
#include "fl/process/iopipe_device.hpp"
#include "fl/process/redirection.hpp"

namespace foundation { namespace core { namespace process {

// Raw handles for a child to inherit, ascending by value.
using inherited_handles_type = std::set<void*>;

// A launch's settings: a plain value type, configured through its setters and read by the launch,
// which changes nothing in it. Not synchronised: one object needs its caller's lock when shared;
// distinct objects are independent. Operations that store text or entries allocate and throw
// std::bad_alloc; a copy or assignment that throws leaves the target unchanged. Nothing here touches
// the operating system except the default constructor, which reads the process environment.
class FL_CORE_API context {
public:
    // Environment names are case-sensitive, as the system's are: PATH and Path are two variables.
    using environment_type = std::map<std::string, std::string>;
    using user_type        = boost::tuple<std::string, std::string>; // name (as written), password

    // The process's environment as it is now, every stream inherited from the parent, and nothing
    // else set. Each environment entry is split at its first '=' (the value keeps any later one;
    // an entry without '=' is a name with an empty value); of two entries with the same name the
    // first is kept.
    context();
    // Copies every field; the copy gets a handle set of its own with the same values, and refers to
    // the same recorded pipes as `other`.
    context(const context& other);
    ~context();
    // Copy and swap: the target is unchanged if the copy throws.
    context& operator=(const context& other);
    // Exchanges every field, the handle sets included.
    // Throws std::bad_alloc when it must copy a redirection between two values of different kinds.
    void swap(context& other);

    // The map itself: callers add, change and erase variables through it.
    environment_type& environment() noexcept { return environment_; }
    const environment_type& environment() const noexcept { return environment_; }

    // Replace a stream's redirection; return the object.
    context& std_in(const input_redirection& redirection);
    context& std_out(const output_redirection& redirection);
    context& std_err(const error_redirection& redirection);
    const input_redirection& std_in() const noexcept { return std_in_; }
    const output_redirection& std_out() const noexcept { return std_out_; }
    const error_redirection& std_err() const noexcept { return std_err_; }

    // The working directory of the child; unset, the launch uses the current one. An empty optional
    // clears it. The text form throws std::invalid_argument for a null pointer.
    context& directory(const boost::optional<std::string>& directory);
    context& directory(const char* directory);
    const boost::optional<std::string>& directory() const noexcept { return directory_; }

    // The account to run the child as; unset, the caller's. An empty optional clears it.
    context& user(const std::string& name, const std::string& password);
    context& user(const boost::optional<user_type>& user);
    const boost::optional<user_type>& user() const noexcept { return user_; }

    // The set itself (never null): callers insert the handles the child is to inherit.
    inherited_handles_type& inherited_handles() noexcept { return *inherited_handles_; }
    const inherited_handles_type& inherited_handles() const noexcept { return *inherited_handles_; }

    // The pipes recorded by inherit_pipe, with the mode recorded for each.
    const std::map<iopipe_device, int>& inherited_pipes() const noexcept { return inherited_pipes_; }

    // When `mode` selects an end (bit 1 the read end, bit 2 the write end): flushes `pipe`'s
    // buffered output, records the pipe with `mode` as passed (replacing an earlier record) and
    // returns its descriptor for `mode`, whose text a child uses to reopen the ends it inherits.
    // Otherwise forgets the pipe and returns an empty descriptor. The record keeps the pipe and its
    // ends alive as long as the context. Throws what the flush or the descriptor throws.
    iopipe_descriptor inherit_pipe(iopipe& pipe, int mode);

    // Creation flags for the launch; unset and false mean the same. An empty optional clears one.
    void detached_process(const boost::optional<bool>& value);
    void detached_process(bool value);
    boost::optional<bool> detached_process() const noexcept { return detached_process_; }
    // Set and true: the child inherits only the handle set and the recorded pipe ends.
    void explicitlyInheritHandles(const boost::optional<bool>& value);
    void explicitlyInheritHandles(bool value);
    boost::optional<bool> explicitlyInheritHandles() const noexcept { return explicitly_inherit_handles_; }
    void create_no_window(const boost::optional<bool>& value);
    void create_no_window(bool value);
    boost::optional<bool> create_no_window() const noexcept { return create_no_window_; }

private:
    environment_type environment_;
    input_redirection std_in_;
    output_redirection std_out_;
    error_redirection std_err_;
    boost::optional<std::string> directory_;
    boost::optional<user_type> user_;
    boost::shared_ptr<inherited_handles_type> inherited_handles_;
    std::map<iopipe_device, int> inherited_pipes_;
    boost::optional<bool> detached_process_;
    boost::optional<bool> explicitly_inherit_handles_;
    boost::optional<bool> create_no_window_;
};

// Equal when the environments (names and values byte for byte), the three redirections, directory,
// user, handle sets and the three flags are; the recorded pipes take no part.
FL_CORE_API bool operator==(const context& left, const context& right);

// A strict weak order consistent with ==, by the fields in the order environment, std_in, std_out,
// std_err, directory, user, handle set, detached_process, explicitlyInheritHandles,
// create_no_window: the first field that differs decides. Environments compare their (name, value)
// pairs in order, bytes as unsigned values; unset optionals sort first; handle sets compare their
// ascending values.
FL_CORE_API bool operator<(const context& left, const context& right);

// Writes
//   context { environment : { NAME : value, ... }, std_in : ..., std_out : ..., std_err : ...,
//   directory : "dir", user : (name ********), inherited_handles : { 00000000000000A1, ... },
//   detached_process :  1, explicitly inherit handles : --, create_no_window :  0 }
// on one line: an empty map prints "{  }"; an unset directory or user prints "unspecified"; the
// password is always eight asterisks, never the password; handles are 16 upper-case hexadecimal
// digits; a flag prints as Boost prints an optional ("--" unset, else a blank and the boolean as the
// stream writes it). The user's delimiters follow Boost's tuple output manipulators.
FL_CORE_API std::ostream& operator<<(std::ostream& out, const context& value);

}}} // namespace foundation::core::process
