#include "launch_steps.hpp"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "command_line.hpp"
#include "fl/process/process_error.hpp"

namespace foundation { namespace core { namespace process { namespace detail {

namespace {

bool holds_zero(const std::string& text) noexcept
{
    return text.find('\0') != std::string::npos;
}

// The text before any zero byte, for messages.
std::string printable(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

std::string command_line(const command& cmd)
{
    if (holds_zero(cmd.name()))
        throw std::invalid_argument("the program name holds a zero byte");
    for (std::size_t i = 0; i < cmd.args().size(); ++i)
        if (holds_zero(cmd.args()[i]))
            throw std::invalid_argument("argument " + std::to_string(i + 1) + " holds a zero byte");
    std::ostringstream line;
    line << escape_copy(cmd.name());
    if (!cmd.args().empty()) {
        line << ' ';
        for (const std::string& argument : cmd.args())
            line << escape_copy(argument) << ' ';
    }
    return line.str();
}

const char* path_argument(const std::string& path, const char* what)
{
    if (holds_zero(path))
        throw std::invalid_argument(std::string(what) + " \"" + printable(path) + "\" holds a zero byte");
    return path.c_str();
}

boost::tuple<std::string, std::string> parse_user(const std::string& text)
{
    std::string user, domain;
    const std::size_t backslash = text.find('\\');
    const std::size_t at        = text.find('@');
    if (backslash != std::string::npos) {
        domain = text.substr(0, backslash);
        user   = text.substr(backslash + 1);
    } else if (at != std::string::npos) {
        user   = text.substr(0, at);
        domain = text.substr(at + 1);
    } else {
        user   = text;
        domain = ".";
    }
    if (user.empty() || domain.empty())
        throw process_bad_user("Failed to parse user string \"" + text +
                               "\". User must be specifed as either USER@DOMAIN, DOMAIN\\USER or USER.");
    return boost::make_tuple(user, domain);
}

void append_env_var(std::vector<char>& block, const std::pair<const std::string, std::string>& variable)
{
    const std::string& name  = variable.first;
    const std::string& value = variable.second;
    if (holds_zero(name))
        throw std::invalid_argument("the environment variable name \"" + printable(name) +
                                    "\" holds a zero byte");
    if (name.find('=') != std::string::npos)
        throw std::invalid_argument("the environment variable name \"" + name + "\" holds '='");
    if (holds_zero(value))
        throw std::invalid_argument("the value of the environment variable \"" + name +
                                    "\" holds a zero byte");
    const std::size_t start = block.size();
    block.resize(start + name.size() + value.size() + 2);
    char* const entry = block.data() + start;
    std::memcpy(entry, name.data(), name.size());
    entry[name.size()] = '=';
    std::memcpy(entry + name.size() + 1, value.data(), value.size());
    entry[name.size() + 1 + value.size()] = '\0';
}

std::vector<char> environment_block(const context::environment_type& environment)
{
    std::vector<char> block;
    for (const auto& variable : environment)
        append_env_var(block, variable);
    if (environment.empty())
        block.push_back('\0');
    block.push_back('\0');
    return block;
}

}}}} // namespace foundation::core::process::detail
