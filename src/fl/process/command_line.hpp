// Quoting of one argument for a command line, and the rules that split such a line back into
// arguments. The launch of a child joins the quoted program name and arguments into one line and the
// platform layer splits that line back into the child's argument vector; the two must stay each
// other's inverse, so both sets of rules are pinned here.
//
// Joining (the launch): the quoted name; then, when there are arguments, one space and every
// argument quoted, each followed by one space. A line with arguments therefore ends with a space.
//
// Splitting (the inverse, for the layer), walking the line from the left, with Q the double-quote
// character and B the backslash:
//   1. Outside quotes, spaces and horizontal tabs separate arguments; a run of them counts as one
//      separator, and separators at the start or the end of the line make no argument.
//   2. A run of n backslashes followed by Q gives n/2 backslashes (rounded down); when n is even the
//      Q then opens or closes quoting, when n is odd it is a literal Q.
//   3. A run of backslashes not followed by Q is kept as it stands.
//   4. Inside quotes, spaces and tabs are ordinary characters; a Q that is not escaped closes the
//      quoting and the argument goes on with what follows it.
//   5. Every other character, carriage return and line feed included, is taken as it is.
//   6. An argument that opened quoting counts even when it holds nothing: QQ is the empty argument.
// The program name is split by the same rules as the arguments (the first argument of the line).
#pragma once

#include <string>

namespace foundation { namespace core { namespace process { namespace detail {

// One argument as the command line holds it. It is quoted (wrapped in Q) when it is empty or holds
// a space, a carriage return, a line feed or a horizontal tab. Every Q gets a B before it and the
// run of B directly before it is doubled (k B and a Q become 2k+1 B and the Q); when the argument is
// quoted, the run of B at its very end is doubled as well; every other B stays single. Splitting the
// result by the rules above gives back exactly `argument`, whatever its bytes (a zero byte aside,
// which no command line can hold). Allocates; throws std::bad_alloc.
std::string escape_copy(std::string argument);

}}}} // namespace foundation::core::process::detail
