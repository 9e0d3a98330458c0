// launch_plan: everything a new child needs, decided in the parent before the child exists.
// Internal to the layer.
//
// CreateProcessA (over posix_spawn) and CreateProcessAsUserA (over its own clone child) start a
// child from the same arguments; both build one launch_plan from them, so that the child is the
// same whichever starts it. Building the plan allocates and may fail; carrying it out in the child
// (apply_in_child, exec_in_child) only reads it, allocates nothing and makes async-signal-safe
// calls only, so it is fit for a child that shares the parent's memory (clone with CLONE_VM).
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "zrpal/base/last_error.hpp"
#include "zrpal/process/create_process.hpp"

namespace zrpal { namespace detail {

// Splits a command line into arguments by the rules documented in src/fl/process/command_line.hpp,
// the inverse of the library's quoting. The arguments are stored one after the other in `*storage`,
// each ending with a zero byte, and `*count` receives how many there are. Allocates; throws
// std::bad_alloc.
void split_command_line(const char* line, std::string* storage, std::size_t* count);

// The handles of a handle-list attribute: the first and how many, or false when `list` holds none.
// Never allocates; takes no lock.
bool attribute_handle_list(const PROC_THREAD_ATTRIBUTE_LIST* list, const HANDLE** first,
                           std::size_t* count) noexcept;

class launch_plan {
public:
    launch_plan() = default;
    ~launch_plan(); // closes the descriptors the plan opened
    launch_plan(const launch_plan&)            = delete;
    launch_plan& operator=(const launch_plan&) = delete;

    // Decides everything from CreateProcessA's arguments (see create_process.hpp for their
    // meaning): the absolute program path, the argument and environment vectors, the directory
    // (opened here as a descriptor, close-on-exec), the descriptors 0-2 of the child (a /dev/null
    // descriptor opened here for a slot without an open descriptor), which descriptors the child
    // keeps and which it closes, and whether it starts a new session. False with the last error
    // set (ERROR_INVALID_PARAMETER, ERROR_DIRECTORY, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
    // the errno of getcwd or of opening /dev/null); the plan must then not be used. Call once.
    // Allocates; never throws; takes no lock.
    bool build(LPCSTR application, LPCSTR command_line, BOOL inherit_handles, DWORD creation_flags,
               LPVOID environment, LPCSTR directory, const STARTUPINFOA* startup) noexcept;

    // The program path (absolute), argv and envp, both ending with a null pointer.
    const char* program() const noexcept { return program_.c_str(); }
    char* const* argv() const noexcept { return argv_.data(); }
    char* const* envp() const noexcept { return envp_.data(); }

    // The directory to enter (-1: stay in the parent's current directory).
    int directory_fd() const noexcept { return directory_fd_; }
    // The descriptor that becomes the child's descriptor `slot` (0, 1 or 2); always open.
    int standard_source(int slot) const noexcept { return standard_[slot]; }
    // The descriptors besides 0-2 that the child keeps at their numbers (FD_CLOEXEC cleared),
    // ascending.
    const std::vector<int>& kept() const noexcept { return kept_; }
    // Descriptors open now without close-on-exec that the child must close.
    const std::vector<int>& closed() const noexcept { return closed_; }
    // The first of three free numbers the standard sources pass through on their way to 0-2:
    // above every descriptor the plan names. After the moves, every descriptor from
    // close_from() up is closed.
    int scratch_base() const noexcept { return scratch_base_; }
    int close_from() const noexcept { return close_all_others_ ? 3 : scratch_base_; }
    // Whether the child starts a new session (setsid).
    bool new_session() const noexcept { return new_session_; }

private:
    bool build_program(LPCSTR application);
    bool build_arguments(LPCSTR application, LPCSTR command_line);
    bool build_environment(LPVOID environment);
    bool build_directory(LPCSTR directory);
    bool build_standard(const STARTUPINFOA* startup);
    bool build_kept(BOOL inherit_handles, DWORD creation_flags, const STARTUPINFOA* startup);

    std::string program_;
    std::string argument_storage_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    int directory_fd_ = -1;
    int null_fd_      = -1;
    int standard_[3]  = {-1, -1, -1};
    std::vector<int> kept_;
    std::vector<int> closed_;
    int scratch_base_      = 3;
    bool close_all_others_ = true;
    bool new_session_      = false;
};

// Sets up the child from `plan`, in this order: enters the directory; moves the standard sources
// to descriptors 0-2 (through the scratch numbers, so that sources among 0-2 may be exchanged);
// clears FD_CLOEXEC on the kept descriptors; closes the `closed()` ones and every descriptor from
// `close_from()` up; starts a new session when asked; sets every signal that has a handler, and
// SIGPIPE, back to its default action. The signal mask is left as it is (exec_in_child empties
// it): block every signal before the child is created, so that no handler of the parent runs in
// it. Returns 0, or the errno of the first step that failed (the child should then report it and
// _exit). For a child made by fork, vfork or clone: never allocates, takes no lock, calls only
// async-signal-safe functions (it sets errno, which in a CLONE_VM child without its own thread
// pointer is the calling thread's).
int apply_in_child(const launch_plan& plan) noexcept;

// Empties the signal mask and executes the plan's program with its argv and envp. Returns only on
// failure, with the errno of execve. Same promises as apply_in_child.
int exec_in_child(const launch_plan& plan) noexcept;

// The last error for a launch whose child reported `error` (an errno) before it executed the program.
// A path whose directory part is a file names no program: ENOTDIR reads as a missing one
// (ERROR_FILE_NOT_FOUND), so that it never passes for an unusable working directory.
inline DWORD launch_error(int error) noexcept
{
    return error == ENOTDIR ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(error);
}

// Takes on the child `pid` just started from a plan: opens its process descriptor (pidfd,
// close-on-exec) and marks it as the child's handle, so that CloseHandle of it reaps the child when
// it has ended and hands it to the reaper thread while it runs (see handle_table.hpp); starts the
// reaper thread when this process has none, and fills `*info` (hProcess from the descriptor, hThread
// null, dwThreadId 0). When the descriptor cannot be opened (EMFILE, ENFILE, ENOMEM) or marked
// (ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_SUPPORTED for a descriptor beyond the handle table), the child
// is killed and reaped and the result is false with the last error set. The layer reaps only through
// process descriptors it holds (never waitpid(-1) or P_ALL), so a caller may reap a child of its own
// by pid. Allocates (the reaper thread, the first time in a process); never throws.
bool adopt_child(int pid, LPPROCESS_INFORMATION info) noexcept;

}} // namespace zrpal::detail
