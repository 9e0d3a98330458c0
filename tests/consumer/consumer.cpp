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
#include <string>
#include <thread>

#include <fl/diag/stacktrace.hpp>
#include <fl/diag/windows/safe_mutex.hpp>
#include <fl/except/bad_alloc.hpp>
#include <fl/except/exception.hpp>
#include <fl/io/streambuf_adaptor.hpp>
#include <fl/io/uostream.hpp>
#include <fl/log/admin.hpp>
#include <fl/log/diagnostic_logger.hpp>
#include <fl/mem/managed_pool.hpp>
#include <fl/mem/system_memory.hpp>
#include <fl/process/context.hpp>
#include <fl/process/executable_search.hpp>
#include <fl/process/iopipe.hpp>
#include <fl/process/process.hpp>
#include <fl/process/redirection.hpp>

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

namespace zlog    = foundation::core::log;
namespace process = foundation::core::process;

// A line through `cat` run as a child with its input and output on pipes, and the child's exit
// status: true when both are right.
bool a_child_echoes_its_input()
{
    process::iopipe to_child, from_child;
    process::context ctx;
    ctx.std_in(process::pipe_from(to_child));
    ctx.std_out(process::pipe_to(from_child));
    process::process cat(process::command("/bin/cat"), ctx);
    to_child << "through a child" << std::endl;
    to_child.close_for_write();
    std::string line;
    std::getline(from_child, line);
    return line == "through a child" && cat.exit_status() == 0;
}

// A line through an anonymous pipe and through a child, the shell found along PATH, UTF-16 text
// written as UTF-8, a chunk from a managed pool and the page size: true when all of them work.
bool pipes_search_and_streams_work()
{
    process::iopipe pipe;
    pipe << "through a pipe" << std::endl;
    std::string line;
    std::getline(pipe, line);
    std::stringbuf narrow;
    const boost::shared_ptr<std::streambuf> target(&narrow, [](std::streambuf*) {});
    foundation::core::io::uostream text(foundation::core::io::make_ustreambuf_adaptor(target, "UTF-8"));
    text << u"\u00fcber " << 42 << std::flush;
    const auto pool = foundation::core::mem::create_managed_pool(24, 16);
    void* chunk     = pool->allocate();
    pool->deallocate(chunk);
    return line == "through a pipe" && a_child_echoes_its_input() && chunk != nullptr &&
           process::which("sh") &&
           narrow.str() == "\xc3\xbc"
                           "ber 42" &&
           foundation::core::mem::get_page_size() > 0;
}

// The ring's text and archive dumps and a replay of the archive throw nothing, whatever the state of
// logging (also at exit and in a forked child, where replay logs nothing): true when none threw.
bool the_ring_can_be_dumped_and_replayed()
{
    try {
        const auto admin = zlog::local::admin::get();
        if (!admin)
            return false;
        std::ostringstream text;
        admin->dump_ring_buffer(text);
        std::stringstream archive;
        admin->serialize_ring_buffer(archive);
        if (!archive.str().empty())
            admin->replay(archive);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Logs and uses pipes from a static destructor, after main has returned: the record goes nowhere,
// the pipe works and the exit status stays the program's.
struct logs_at_exit {
    ~logs_at_exit()
    {
        zlog::diagnostic_logger logger("consumer::exit");
        BOOST_LOG_SEV(logger, zlog::logging_event_types::info) << "from a static destructor";
        if (!pipes_search_and_streams_work() || !the_ring_can_be_dumped_and_replayed())
            std::_Exit(1);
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
        _exit(pipes_search_and_streams_work() && the_ring_can_be_dumped_and_replayed() ? 0 : 1);
    }
    noisy.join();
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// With a ring of 4 records (ZR_DIAGNOSTIC_RING_CAPACITY=4): the text dump holds the last four records
// logged, and the ring's archive replays them, so that the ring then holds them again. True when
// both hold, and when there is no such ring.
bool the_ring_dumps_and_replays(zlog::diagnostic_logger& logger)
{
    const auto admin = zlog::local::admin::get();
    if (admin->get_ring_buffer_capacity() != 4)
        return true;
    for (int i = 1; i <= 6; ++i)
        BOOST_LOG_SEV(logger, zlog::logging_event_types::info) << "ring " << i;
    const auto last_four = [&] {
        std::ostringstream text;
        admin->dump_ring_buffer(text);
        std::istringstream lines(text.str());
        std::string ends, line;
        while (std::getline(lines, line))
            ends += line.substr(line.rfind(' ') + 1) + ";";
        return ends;
    };
    if (last_four() != "3;4;5;6;")
        return false;
    std::stringstream archive;
    admin->serialize_ring_buffer(archive);
    admin->set_ring_buffer_capacity(5); // each change of capacity empties the ring
    admin->set_ring_buffer_capacity(4);
    if (!last_four().empty())
        return false;
    admin->replay(archive);
    return last_four() == "3;4;5;6;";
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
    bool on_a_new_thread = false;
    std::thread([&] { on_a_new_thread = pipes_search_and_streams_work(); }).join();
    if (!on_a_new_thread || !pipes_search_and_streams_work() || inheritable_descriptors() != inherited_before)
        return 1;
    // Never destroyed: a thread still logs through it when main returns.
    static zlog::diagnostic_logger* const logger = new zlog::diagnostic_logger("consumer::main");
    if (!the_ring_dumps_and_replays(*logger))
        return 1;
    if (fork_while_logging(*logger) != 0)
        return 1;
    std::thread([] {
        for (;;)
            BOOST_LOG_SEV(*logger, zlog::logging_event_types::info) << "from a thread that outlives main";
    }).detach();
    std::puts("consumer: linked and ran against the installed libzrfl");
    return 3; // checked by the caller: no record logged at exit changes it
}
