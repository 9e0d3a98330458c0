/*
 * Launches a cat child through posix_spawn file actions, hands its pid to the caller, and later
 * reaps it by that pid.
 */
#include "spawn_cat.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace zrfl_bench {

pid_t spawn_cat(int input, int output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    char name[]       = "cat";
    char* arguments[] = {name, nullptr};
    pid_t child       = -1;
    if (posix_spawn(&child, "/bin/cat", &actions, nullptr, arguments, environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void wait_for(pid_t child)
{
    int status = 0;
    // A signal can interrupt waitpid before the child ends, so EINTR alone retries; any other
    // failure ends the loop.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace zrfl_bench
