// The output of a shell command, for tests that compare with the system's own tools.
#pragma once

#include <cstdio>
#include <string>

namespace zrfl_test {

// The first line of the command's standard output, without its newline ("" when it cannot run).
inline std::string command_output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, pipe))
            out = line;
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace zrfl_test
