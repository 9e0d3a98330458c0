#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fl/diag/stacktrace.hpp>
#include <fl/diag/windows/safe_mutex.hpp>
#include <fl/except/bad_alloc.hpp>
#include <fl/except/exception.hpp>
#include <fl/log/admin.hpp>
#include <fl/log/diagnostic_logger.hpp>

namespace {

// A caller's own internal exception, as the exception family is meant to be extended.
class consumer_error
    : public foundation::core::except::Exception<foundation::core::except::IInternalException,
                                                 std::exception> {
public:
    explicit consumer_error(const std::exception& e) : Exception(e) {}
    const boost::exception_detail::clone_base* clone() const override { return new consumer_error(*this); }
    void rethrow() const override { throw *this; }
};

namespace zlog = foundation::core::log;

// Logs from a static destructor, after main has returned: the record goes nowhere and the exit
// status stays the program's.
struct logs_at_exit {
    ~logs_at_exit()
    {
        zlog::diagnostic_logger logger("consumer::exit");
        BOOST_LOG_SEV(logger, zlog::logging_event_types::info) << "from a static destructor";
    }
} at_exit;

// The descriptors above the standard three that a child process would inherit.
int inheritable_descriptors()
{
    int count = 0;
    DIR* dir  = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir) && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
            ++count;
    }
    closedir(dir);
    return count;
}

// A child forked while another thread logs logs itself and ends; 0 when it ended within 10 s.
int fork_while_logging(zlog::diagnostic_logger& logger)
{
    std::thread noisy([&] {
        for (int i = 0; i < 2000; ++i)
            BOOST_LOG_SEV(logger, zlog::logging_event_types::info) << "parent " << i;
    });
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        for (int i = 0; i < 100; ++i)
            BOOST_LOG_SEV(logger, zlog::logging_event_types::info) << "child " << i;
        _exit(0);
    }
    noisy.join();
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

} // namespace

int main()
{
    try {
        throw consumer_error(std::runtime_error("abc"));
    } catch (const foundation::core::except::IException& e) {
        if (std::strcmp(e.what(), "abc") != 0)
            return 1;
    }
    try {
        throw foundation::core::except::bad_alloc();
    } catch (const std::bad_alloc& e) {
        if (std::strcmp(e.what(), "bad allocation") != 0)
            return 1;
    }
    foundation::core::diag::windows::safe_mutex mutex;
    std::lock_guard<foundation::core::diag::windows::safe_mutex> outer(mutex);
    if (!mutex.try_lock())
        return 1;
    mutex.unlock();
    if (!foundation::core::log::local::admin::get())
        return 1;
    const int inherited_before = inheritable_descriptors();
    std::ostringstream listing;
    foundation::core::diag::basic_stacktrace<16>().format(listing, nullptr);
    if (listing.str().find("main") == std::string::npos || inheritable_descriptors() != inherited_before)
        return 1;
    // Never destroyed: a thread still logs through it when main returns.
    static zlog::diagnostic_logger* const logger = new zlog::diagnostic_logger("consumer::main");
    if (fork_while_logging(*logger) != 0)
        return 1;
    std::thread([] {
        for (;;)
            BOOST_LOG_SEV(*logger, zlog::logging_event_types::info) << "from a thread that outlives main";
    }).detach();
    std::puts("consumer: linked and ran against the installed libzrfl");
    return 3; // checked by the caller: no record logged at exit changes it
}
