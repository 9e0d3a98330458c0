// Peer programs: benchmark programs of their own for the peers that must not share a process
// with the library. A program names its peers with one static peer_program each; its main runs
// them (see main.cpp) and puts their results into its ratio table.
#pragma once

#include <string>
#include <vector>

namespace zrfl_bench {

struct peer_program {
    // `file_name` is looked up in the directory of the running program.
    explicit peer_program(const char* file_name);
};

// The file names registered so far.
const std::vector<std::string>& peer_programs();

} // namespace zrfl_bench
