// The parts of a launch that need nothing of the system: the command line, the user text and the
// environment block.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/tuple/tuple.hpp>

#include "fl/process/command.hpp"
#include "fl/process/context.hpp"

namespace foundation { namespace core { namespace process { namespace detail {

// The command line of `cmd`: the quoted name (escape_copy); then, when there are arguments, one
// space and every argument quoted, each followed by one space. Throws std::invalid_argument when the
// name or an argument holds a zero byte (the line could not carry it: the program would receive
// other arguments than the caller passed), std::bad_alloc.
std::string command_line(const command& cmd);

// The path `path` as the system is to receive it. Throws std::invalid_argument naming `what` when it
// holds a zero byte (the system would open the path that ends there, another file or directory than
// the caller named), std::bad_alloc.
const char* path_argument(const std::string& path, const char* what);

// The user and the domain of a user text: "DOMAIN\USER" (split at the first backslash), else
// "USER@DOMAIN" (at the first at sign), else "USER" with the domain ".". Throws process_bad_user
// when the user or the domain would be empty, std::bad_alloc.
boost::tuple<std::string, std::string> parse_user(const std::string& text);

// Appends name, "=", value and one zero byte to `block`. Throws std::invalid_argument when the name
// holds '=' or a zero byte, or the value a zero byte (the child would read another variable, or a
// variable the caller did not set), leaving `block` as it was; std::bad_alloc.
void append_env_var(std::vector<char>& block, const std::pair<const std::string, std::string>& variable);

// The environment block of `environment`: every variable in the map's order (append_env_var), then
// one zero byte more when the map is empty, then one final zero byte. Throws what append_env_var
// throws.
std::vector<char> environment_block(const context::environment_type& environment);

}}}} // namespace foundation::core::process::detail
