// Starts /bin/cat with given descriptors as its standard input and output, for the pipe
// benchmarks (not library code: launching a child is not part of the library yet).
#pragma once

#include <sys/types.h>

namespace zrfl_bench {

// posix_spawn of /bin/cat reading `input` and writing `output`; aborts when it cannot start.
pid_t spawn_cat(int input, int output);

// Waits for the child to end.
void wait_for(pid_t child);

} // namespace zrfl_bench
