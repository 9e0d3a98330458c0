#include "process/launch_plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zrpal/base/handle.hpp"
#include "zrpal/base/handle_table.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/process/environment.hpp"

namespace zrpal { namespace detail {

void split_command_line(const char* line, std::string* storage, std::size_t* count)
{
    storage->clear();
    *count = 0;
    if (line == nullptr)
        return;
    bool in_argument = false;
    bool quoted      = false;
    for (const char* p = line; *p != '\0';) {
        if (!quoted && (*p == ' ' || *p == '\t')) {
            if (in_argument) {
                storage->push_back('\0');
                ++*count;
            }
            in_argument = false;
            ++p;
            continue;
        }
        in_argument = true;
        if (*p == '\\') {
            std::size_t run = 0;
            while (*p == '\\') {
                ++run;
                ++p;
            }
            if (*p == '"') {
                storage->append(run / 2, '\\');
                if (run % 2 == 1) {
                    storage->push_back('"');
                    ++p;
                }
            } else {
                storage->append(run, '\\');
            }
        } else if (*p == '"') {
            quoted = !quoted;
            ++p;
        } else {
            storage->push_back(*p);
            ++p;
        }
    }
    if (in_argument) {
        storage->push_back('\0');
        ++*count;
    }
}

namespace {

void close_quietly(int fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
}

bool is_open(int fd) noexcept
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0;
}

// Whether the process descriptor `fd` is marked inheritable (see handle_table.hpp).
bool is_inheritable(int fd) noexcept
{
    DWORD flags = 0;
    return GetHandleInformation(handle_from_fd(fd), &flags) != FALSE && (flags & HANDLE_FLAG_INHERIT) != 0;
}

} // namespace

launch_plan::~launch_plan()
{
    close_quietly(directory_fd_);
    close_quietly(null_fd_);
}

bool launch_plan::build(LPCSTR application, LPCSTR command_line, BOOL inherit_handles, DWORD creation_flags,
                        LPVOID environment, LPCSTR directory, const STARTUPINFOA* startup) noexcept
{
    try {
        if (startup == nullptr || application == nullptr || *application == '\0') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        new_session_ = (creation_flags & DETACHED_PROCESS) != 0;
        if (!build_program(application) || !build_arguments(application, command_line) ||
            !build_environment(environment) || !build_directory(directory) || !build_standard(startup) ||
            !build_kept(inherit_handles, creation_flags, startup))
            return false;
        int highest = std::max({2, directory_fd_, null_fd_, standard_[0], standard_[1], standard_[2]});
        if (!kept_.empty())
            highest = std::max(highest, kept_.back());
        if (!closed_.empty())
            highest = std::max(highest, closed_.back());
        scratch_base_ = highest + 1;
        return true;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

bool launch_plan::build_program(LPCSTR application)
{
    if (application[0] == '/') {
        program_ = application;
        return true;
    }
    std::string directory(256, '\0');
    while (::getcwd(&directory[0], directory.size()) == nullptr) {
        if (errno != ERANGE)
            return false; // errno is the last error
        directory.resize(directory.size() * 2);
    }
    directory.resize(std::strlen(directory.c_str()));
    program_ = directory;
    if (program_.empty() || program_.back() != '/')
        program_.push_back('/');
    program_ += application;
    return true;
}

bool launch_plan::build_arguments(LPCSTR application, LPCSTR command_line)
{
    std::size_t count = 0;
    split_command_line(command_line, &argument_storage_, &count);
    if (count == 0) {
        argument_storage_.assign(application);
        argument_storage_.push_back('\0');
        count = 1;
    }
    argv_.reserve(count + 1);
    for (std::size_t offset = 0; argv_.size() < count; offset = argument_storage_.find('\0', offset) + 1)
        argv_.push_back(&argument_storage_[offset]);
    argv_.push_back(nullptr);
    return true;
}

bool launch_plan::build_environment(LPVOID environment)
{
    if (environment == nullptr) {
        if (const char* const* entries = environment_entries())
            for (; *entries != nullptr; ++entries)
                envp_.push_back(const_cast<char*>(*entries));
    } else {
        for (char* entry = static_cast<char*>(environment); *entry != '\0'; entry += std::strlen(entry) + 1)
            envp_.push_back(entry);
    }
    envp_.push_back(nullptr);
    return true;
}

bool launch_plan::build_directory(LPCSTR directory)
{
    if (directory == nullptr)
        return true;
    directory_fd_ = ::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Entering it needs search permission, which an O_PATH open does not check.
    if (directory_fd_ < 0 || ::faccessat(directory_fd_, ".", X_OK, AT_EACCESS) != 0) {
        const int error     = errno;
        const bool unusable = error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP ||
                              error == ENAMETOOLONG || error == EPERM;
        SetLastError(unusable ? ERROR_DIRECTORY : static_cast<DWORD>(error));
        return false;
    }
    return true;
}

bool launch_plan::build_standard(const STARTUPINFOA* startup)
{
    const bool given        = (startup->dwFlags & STARTF_USESTDHANDLES) != 0;
    const HANDLE handles[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
    for (int slot = 0; slot < 3; ++slot) {
        int fd = given ? (reinterpret_cast<LONG_PTR>(handles[slot]) > 0 ? fd_from_handle(handles[slot]) : -1)
                       : slot;
        if (!is_open(fd)) {
            if (null_fd_ < 0) {
                null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
                if (null_fd_ < 0)
                    return false; // errno is the last error
            }
            fd = null_fd_;
        }
        standard_[slot] = fd;
    }
    return true;
}

namespace {

// The handles of a handle-list attribute in `startup` (a STARTUPINFOEXA): false when there is none.
bool listed_handles(DWORD creation_flags, const STARTUPINFOA* startup, const HANDLE** first,
                    std::size_t* count)
{
    *first = nullptr;
    *count = 0;
    if ((creation_flags & EXTENDED_STARTUPINFO_PRESENT) == 0)
        return false;
    const auto* extended = reinterpret_cast<const STARTUPINFOEXA*>(startup);
    if (extended->lpAttributeList == nullptr)
        return false;
    return attribute_handle_list(extended->lpAttributeList, first, count);
}

} // namespace

bool launch_plan::build_kept(BOOL inherit_handles, DWORD creation_flags, const STARTUPINFOA* startup)
{
    close_all_others_ = inherit_handles == FALSE;
    if (close_all_others_)
        return true;
    if ((creation_flags & EXTENDED_STARTUPINFO_PRESENT) != 0 && startup->cb < sizeof(STARTUPINFOEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const HANDLE* listed     = nullptr;
    std::size_t listed_count = 0;
    const bool has_list      = listed_handles(creation_flags, startup, &listed, &listed_count);
    for (std::size_t i = 0; i < listed_count; ++i) {
        const int fd = fd_from_handle(listed[i]);
        if (!is_open(fd)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (!is_inheritable(fd)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (fd > 2)
            kept_.push_back(fd);
    }

    DIR* const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr)
        return false; // errno is the last error
    const int listing_fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == listing_fd || fd == directory_fd_ || fd == null_fd_)
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0)
            continue;
        if (!has_list) {
            // A standard handle reaches the child as its slot only, not at its own number too.
            const bool standard = fd == standard_[0] || fd == standard_[1] || fd == standard_[2];
            if (is_inheritable(fd) && !standard)
                kept_.push_back(fd);
            else if (standard && (flags & FD_CLOEXEC) == 0)
                closed_.push_back(fd);
        } else if ((flags & FD_CLOEXEC) == 0 && std::find(kept_.begin(), kept_.end(), fd) == kept_.end()) {
            closed_.push_back(fd);
        }
    }
    ::closedir(listing);
    std::sort(kept_.begin(), kept_.end());
    kept_.erase(std::unique(kept_.begin(), kept_.end()), kept_.end());
    std::sort(closed_.begin(), closed_.end());
    return true;
}

namespace {

// The child's calls go straight to the kernel: a sanitizer's wrappers of close, sigaction and
// sigprocmask keep state of the parent's, which a child sharing the parent's memory must not touch.
long raw(long number, long a = 0, long b = 0, long c = 0, long d = 0) noexcept
{
    return ::syscall(number, a, b, c, d);
}

// The kernel's record of rt_sigaction.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};
constexpr long kernel_mask_size = sizeof(std::uint64_t);

} // namespace

int apply_in_child(const launch_plan& plan) noexcept
{
    if (plan.directory_fd() >= 0 && raw(SYS_fchdir, plan.directory_fd()) != 0)
        return errno;
    const int scratch = plan.scratch_base();
    for (int slot = 0; slot < 3; ++slot)
        if (raw(SYS_dup2, plan.standard_source(slot), scratch + slot) < 0)
            return errno;
    for (int slot = 0; slot < 3; ++slot)
        if (raw(SYS_dup2, scratch + slot, slot) < 0)
            return errno;
    for (const int fd : plan.kept()) {
        const long flags = raw(SYS_fcntl, fd, F_GETFD);
        if (flags < 0 || raw(SYS_fcntl, fd, F_SETFD, flags & ~static_cast<long>(FD_CLOEXEC)) != 0)
            return errno;
    }
    for (const int fd : plan.closed())
        raw(SYS_close, fd);
    if (raw(SYS_close_range, plan.close_from(), static_cast<long>(~0u), 0) != 0)
        return errno;
    if (plan.new_session() && raw(SYS_setsid) < 0)
        return errno;
    // Handlers of the parent go back to the default action (exec would do it, but a signal may come
    // before), and so does SIGPIPE, whose ignoring would survive exec. The C library's own signals
    // (from 32 up to SIGRTMIN) keep their handlers until exec.
    const int first_internal = 32;
    const int first_realtime = SIGRTMIN;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP ||
            (signal_number >= first_internal && signal_number < first_realtime))
            continue;
        kernel_sigaction current{};
        if (raw(SYS_rt_sigaction, signal_number, 0, reinterpret_cast<long>(&current), kernel_mask_size) != 0)
            continue;
        if (current.handler == SIG_DFL || (current.handler == SIG_IGN && signal_number != SIGPIPE))
            continue;
        kernel_sigaction default_action{};
        default_action.handler = SIG_DFL;
        raw(SYS_rt_sigaction, signal_number, reinterpret_cast<long>(&default_action), 0, kernel_mask_size);
    }
    return 0;
}

int exec_in_child(const launch_plan& plan) noexcept
{
    const std::uint64_t none = 0;
    raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kernel_mask_size);
    raw(SYS_execve, reinterpret_cast<long>(plan.program()), reinterpret_cast<long>(plan.argv()),
        reinterpret_cast<long>(plan.envp()));
    return errno;
}

}} // namespace zrpal::detail
