/*
 * Holds a program name with its argument list as a value that can be copied, compared, ordered and
 * printed, and builds one from up to ten separate strings. Left-out arguments are recognised by
 * the address of one shared marker string, not by its text, so a caller's argument with the same
 * text is still kept.
 */
#include "fl/process/command.hpp"

#include <ostream>

namespace foundation { namespace core { namespace process {

namespace {

// The marker of make_command's left-out arguments. Its destructor never runs, so that the marker
// keeps its address and its value for calls made from static destructors too.
union unspecified_holder {
    unspecified_holder() : value() {}
    ~unspecified_holder() {}
    const std::string value;
};

const unspecified_holder unspecified_marker;

} // namespace

command::command(const std::string& name) : name_(name) {}

command::command(const command& other) = default;

command::~command() = default;

command& command::operator=(const command& other)
{
    if (this != &other) {
        // The copy is made before anything changes, so a throwing allocation leaves this command
        // as it was; the swaps then cannot fail.
        command copy(other);
        name_.swap(copy.name_);
        args_.swap(copy.args_);
    }
    return *this;
}

command& command::name(const std::string& name)
{
    name_ = name;
    return *this;
}

std::ostream& operator<<(std::ostream& out, const command& cmd)
{
    out << cmd.name();
    if (cmd.args().empty())
        return out;
    out << ' ';
    bool first = true;
    for (const std::string& arg : cmd.args()) {
        if (!first)
            out << ' ';
        // Arguments are written unquoted: one argument "a b" prints like the two arguments "a" and
        // "b", so the text cannot be split back reliably.
        out << arg;
        first = false;
    }
    return out;
}

bool operator==(const command& left, const command& right)
{
    return left.name() == right.name() && left.args() == right.args();
}

bool operator<(const command& left, const command& right)
{
    // One three-way comparison settles the name; the arguments, compared lexicographically, decide
    // only between equal names.
    const int names = left.name().compare(right.name());
    if (names != 0)
        return names < 0;
    return left.args() < right.args();
}

namespace detail {

const std::string& unspecified() noexcept
{
    return unspecified_marker.value;
}

} // namespace detail

command make_command(const std::string& name, const std::string& a1, const std::string& a2,
                     const std::string& a3, const std::string& a4, const std::string& a5,
                     const std::string& a6, const std::string& a7, const std::string& a8,
                     const std::string& a9, const std::string& a10)
{
    const std::string* const rest[] = {&a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10};
    command result(name);
    result.args().push_back(a1);
    for (const std::string* arg : rest) {
        // The first marker ends the list, so whatever follows it is dropped. `a1` is not tested
        // and is always added.
        if (arg == &detail::unspecified())
            break;
        result.args().push_back(*arg);
    }
    return result;
}

}}} // namespace foundation::core::process
