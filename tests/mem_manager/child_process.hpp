// Runs this test program again as a child, for what is read or done once per process: the child
// runs one test (its "child entry") with the environment given, and the parent gets its exit status
// and what it wrote to standard error. The child is killed when it outlives the time limit.
#pragma once

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zrfl_test {

struct child_result {
    bool exited    = false; // else killed by `signal`
    int exit_code  = -1;
    int signal     = 0;
    bool timed_out = false;
    std::string err; // standard error
};

// Variables the parent may have that would change the child: removed unless `environment` sets them.
inline const char* const child_cleared_variables[] = {"VELDAR_MEM_MGR", "ZR_ALIGNED_HEAP_ALIGNMENT",
                                                      "LD_PRELOAD", "VELDAR_TEV_DEBUG"};

// Runs the test `test_name` of this program (its standard output dropped) with the parent's
// environment, less child_cleared_variables, plus `environment` ("NAME=value" entries).
inline child_result run_child(const std::string& test_name, const std::vector<std::string>& environment,
                              std::chrono::seconds limit = std::chrono::seconds(60))
{
    char exe[PATH_MAX]   = {};
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return {};
    const std::string filter = "--gtest_filter=" + test_name;
    char* const argv[]       = {exe, const_cast<char*>(filter.c_str()), nullptr};

    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        bool cleared = false;
        for (const char* name : child_cleared_variables) {
            const std::size_t n = std::strlen(name);
            cleared |= std::strncmp(*e, name, n) == 0 && (*e)[n] == '=';
        }
        if (!cleared)
            entries.emplace_back(*e);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid   = ::fork();
    if (pid == 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::execve(exe, argv, envp.data());
        ::_exit(127);
    }
    ::close(null_fd);
    ::close(err_pipe[1]);

    child_result result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{err_pipe[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            result.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(err_pipe[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        result.exited    = WIFEXITED(status);
        result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
        result.signal    = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

} // namespace zrfl_test
