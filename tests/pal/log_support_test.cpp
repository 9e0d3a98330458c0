// The layer's functions behind log destinations: debugger output, private files and the SIGPIPE
// block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "counting_allocator.hpp"
#include "file_size_limit.hpp"
#include "zrpal/windows.hpp"

namespace {

// The hook below is a lambda without captures, so the text it receives is collected at file level.
// Each check clears the vector first.
std::vector<std::string> hooked;

TEST(OutputDebugStringA, TextGoesToTheHookOrToATracerOnly)
{
    // The rest of this test depends on it: under a debugger the text without a hook would have
    // somewhere to go.
    EXPECT_FALSE(zrpal::tracer_attached()) << "the tests run without a tracer";
    const struct {
        const char* text;
        bool hooked;
    } table[]           = {{"line\n", true}, {"", true}, {nullptr, false}};
    // Setting a hook returns the one before it, which is kept to be put back. An empty string is
    // passed on to the hook, while a null pointer never reaches it.
    const auto previous = zrpal::set_debug_output_hook([](const char* text) { hooked.emplace_back(text); });
    for (const auto& row : table) {
        hooked.clear();
        OutputDebugStringA(row.text);
        ASSERT_EQ(hooked.size(), row.hooked ? 1u : 0u);
        if (row.hooked) {
            EXPECT_EQ(hooked[0], row.text);
        }
    }
    // The value returned here is the lambda set above, hence not null.
    EXPECT_NE(zrpal::set_debug_output_hook(previous), nullptr);
    hooked.clear();
    SetLastError(ERROR_ACCESS_DENIED);
    OutputDebugStringA("dropped without a tracer");
    EXPECT_TRUE(hooked.empty());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the last error is kept";
}

// The read calls the process has made so far (/proc/self/io); -1 where the kernel does not count.
long long read_calls()
{
    // Reading this file makes read calls too, and they count towards the next result.
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.compare(0, 6, "syscr:") == 0)
            return std::stoll(line.substr(6));
    return -1;
}

// A debugger sink asks for every record: the status file is read at most every few milliseconds.
TEST(OutputDebugStringA, TheTracerIsLookedForAtMostEveryFewMilliseconds)
{
    if (read_calls() < 0)
        GTEST_SKIP() << "the kernel does not count read calls";
    const auto start       = std::chrono::steady_clock::now();
    const long long before = read_calls();
    // If each call read the status file, this loop would make about 10000 read calls.
    for (int i = 0; i < 5000; ++i)
        EXPECT_FALSE(zrpal::tracer_attached());
    // The reads are counted before the clock is read again, so the measured time covers at least
    // the loop, and a slow machine raises the limit along with the reads. For 12 ms the limit is 2
    // * (12 / 5 + 2) + 4 = 12 reads.
    const long long reads = read_calls() - before;
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Each look reads the file in two calls; reading the counter takes a few more.
    EXPECT_LE(reads, 2 * (milliseconds / 5 + 2) + 4) << "in " << milliseconds << " ms";
}

// Gives each test a directory of its own, along with helpers that use plain system calls, so that
// files are prepared and inspected without the functions under test.
class PrivateFile : public ::testing::Test {
protected:
    PrivateFile()
    {
        char pattern[] = "/tmp/zrpal-file-XXXXXX";
        directory      = ::mkdtemp(pattern);
    }
    // The destructor also runs after a failed ASSERT, so the directory goes away whatever state
    // the test left it in.
    ~PrivateFile() override { std::system(("rm -rf '" + directory + "'").c_str()); }

    // Returns at most 64 bytes, enough for the short texts used here. If the file cannot be
    // opened, read fails on descriptor -1 and the result is the empty string, so a missing file
    // and an empty one look alike.
    std::string contents(const std::string& path)
    {
        std::string text(64, '\0');
        const int fd      = ::open(path.c_str(), O_RDONLY);
        const ssize_t got = ::read(fd, &text[0], text.size());
        ::close(fd);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return text;
    }

    static void write_text(const std::string& path, const char* text, mode_t mode)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        ::close(fd);
        // open applies the umask and ignores the mode for a file that already exists, so chmod
        // sets it exactly.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    std::string directory;
};

// What may be at a private file's name, and what opening it gives.
TEST_F(PrivateFile, OpensOnlyARegularFileOfItsOwnWithOneName)
{
    const std::string missing = directory + "/new.log";
    const std::string own     = directory + "/own.log";
    const std::string link    = directory + "/link.log";
    const std::string hard    = directory + "/hard.log";
    const std::string fifo    = directory + "/fifo.log";
    const std::string folder  = directory + "/folder.log";
    const std::string foreign = directory + "/foreign.log";
    // Readable by everyone at first. Opening it must narrow the mode to 0600, which the loop
    // checks.
    write_text(own, "own\n", 0644);
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    write_text(directory + "/twice.log", "twice\n", 0600);
    // The same file under two names, so its link count is 2 and it may be reached from a place the
    // owner does not see.
    ASSERT_EQ(::link((directory + "/twice.log").c_str(), hard.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    write_text(foreign, "theirs\n", 0666);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root can give a file away. For any other user the file stays the caller's own, and
        // its row expects it to open.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    // A reader keeps the FIFO's open from failing: the file's kind refuses it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK let this end open without waiting for a writer. It must stay open until the table
    // is done.
    ASSERT_GE(reader, 0);

    // The rows run in order and share files: the link's row expects own.log as the row before left
    // it. A null after means there is no content to compare.
    const struct {
        const std::string* path;
        DWORD error; // ERROR_SUCCESS: opens
        const char* after;
    } table[] = {
        {&missing, ERROR_SUCCESS, "x\n"},
        {&own, ERROR_SUCCESS, "own\nx\n"},
        {&link, ERROR_CANT_RESOLVE_FILENAME, "own\nx\n"},
        {&hard, ERROR_NOT_A_PRIVATE_FILE, "twice\n"},
        {&fifo, ERROR_NOT_A_PRIVATE_FILE, nullptr},
        {&folder, static_cast<DWORD>(EISDIR), nullptr},
        {&foreign, root ? ERROR_NOT_A_PRIVATE_FILE : ERROR_SUCCESS, root ? "theirs\n" : "theirs\nx\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(*row.path);
        SetLastError(ERROR_SUCCESS);
        const HANDLE file = zrpal::open_private_file(row.path->c_str());
        // Read at once, before another call can change errno. A successful open must leave the
        // last error at ERROR_SUCCESS too.
        EXPECT_EQ(GetLastError(), row.error);
        ASSERT_EQ(file != INVALID_HANDLE_VALUE, row.error == ERROR_SUCCESS);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(zrpal::write_file_fully(file, "x\n", 2), TRUE);
            const int fd = zrpal::fd_from_handle(file);
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            // Masked with both flags and compared with one: append mode must be on and
            // non-blocking mode off.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK), O_APPEND);
            struct stat status {};
            ASSERT_EQ(::fstat(fd, &status), 0);
            // The mask drops the file type and keeps the permission bits. For own.log, which began
            // as 0644, this shows that an existing file is narrowed too.
            EXPECT_EQ(status.st_mode & 07777, 0600u) << "nobody but the owner may read it";
            EXPECT_EQ(zrpal::close_file_handle(file), TRUE);
        }
        if (row.after) {
            // The link's row reads the target instead. It still ends in a single "x\n", so nothing
            // was written through the link.
            EXPECT_EQ(contents(*row.path == link ? own : *row.path), row.after);
        }
    }
    ::close(reader);
    struct stat status {};
    ASSERT_EQ(::stat(foreign.c_str(), &status), 0);
    // The file began as 0666. Root was refused and must not have changed it, while any other user
    // opened it as the owner and so narrowed it to 0600.
    EXPECT_EQ(status.st_mode & 07777, root ? 0666u : 0600u) << "another user's file is left as it is";
}

// Without a reader a FIFO's open would wait for one: it fails at once (in a child with a time limit,
// so that a wait fails the test instead of holding it).
TEST_F(PrivateFile, AFifoWithoutAReaderFailsAtOnce)
{
    const std::string fifo = directory + "/fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // If the open waited, SIGALRM would kill the child, and death by a signal does not count as
    // exit code 0.
    EXPECT_EXIT(
        {
            ::alarm(10);
            const HANDLE file = zrpal::open_private_file(fifo.c_str());
            std::_Exit(file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_A_PRIVATE_FILE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PrivateFile, TruncatesWritesAndNamesThroughItsHandle)
{
    const std::string path = directory + "/f.log";
    write_text(path, "old\n", 0600);
    const HANDLE file = zrpal::open_private_file(path.c_str());
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    zrpal::file_identity identity;
    ASSERT_EQ(zrpal::query_file_identity(file, &identity), TRUE);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // A volume and an index together name one file. They are the device and inode numbers, so they
    // can be compared with what stat gives for a path.
    EXPECT_EQ(identity.volume, static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(identity.index, static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(identity.links, 1u);

    EXPECT_EQ(zrpal::truncate_file(file), TRUE);
    // 99 is no possible count here, so a call that did not store its result would show.
    std::size_t written = 99;
    EXPECT_EQ(zrpal::write_file_fully(file, "new\n", 4, &written), TRUE);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(contents(path), "new\n") << "written at the new end, without a hole";
    // The handle has written 4 bytes by now. Without append mode the next write would start at
    // offset 4 and leave 4 zero bytes before "on\n".
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(zrpal::write_file_fully(file, "on\n", 3), TRUE);
    EXPECT_EQ(contents(path), "on\n") << "a file cut from outside is appended to at its end";

    // Removing the name does not remove the file while a handle is open. The identity can still be
    // read, and a link count of 0 tells that the file was deleted.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(zrpal::query_file_identity(file, &identity), TRUE);
    EXPECT_EQ(identity.links, 0u) << "a deleted file has no name";
    EXPECT_EQ(zrpal::close_file_handle(file), TRUE);
}

TEST_F(PrivateFile, WritesAndClosesReportTheirErrors)
{
    // The directory is missing, not just the file: opening creates a file but no directories above
    // it.
    EXPECT_EQ(zrpal::open_private_file((directory + "/missing/f.log").c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Each write to /dev/full fails with ENOSPC, as on a full disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::size_t written = 99;
    EXPECT_EQ(zrpal::write_file_fully(zrpal::handle_from_fd(full), "x", 1, &written), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOSPC));
    // A failed call stores its count too: the 99 has become 0.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(zrpal::write_file_fully(zrpal::handle_from_fd(full), "", 0), TRUE) << "nothing to write";
    EXPECT_EQ(zrpal::close_file_handle(zrpal::handle_from_fd(full)), TRUE);

    // A file-size limit inside a write: the bytes below it stay written, and are counted.
    const std::string path = directory + "/limited.log";
    const HANDLE file      = zrpal::open_private_file(path.c_str());
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        // The limit lets 3 of the 6 bytes through, and writing the rest fails with EFBIG. The call
        // as a whole is a failure, but written says how much reached the file. The limit applies
        // only inside this block.
        const zrfl_test::file_size_limit limit(3);
        EXPECT_EQ(zrpal::write_file_fully(file, "abcdef", 6, &written), FALSE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EFBIG));
    }
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(contents(path), "abc");
    EXPECT_EQ(zrpal::close_file_handle(file), TRUE);

    // With no file there is nothing to close, and that is a success here, even for the null handle
    // that CloseHandle refuses.
    const HANDLE none[] = {nullptr, INVALID_HANDLE_VALUE};
    for (HANDLE handle : none)
        EXPECT_EQ(zrpal::close_file_handle(handle), TRUE);
    SetLastError(ERROR_SUCCESS);
    // Unlike closing, writing needs a real file, so the null handle is an error here.
    EXPECT_EQ(zrpal::write_file_fully(nullptr, "x", 1), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    zrpal::file_identity identity;
    EXPECT_EQ(zrpal::query_file_identity(nullptr, &identity), FALSE);
    EXPECT_EQ(zrpal::truncate_file(nullptr), FALSE);
}

// Uses the same directory fixture under a suite name of its own. The logger's socket is made in
// that directory.
class SystemLog : public PrivateFile {};

TEST_F(SystemLog, RecordsAreDatagramsOfTheirOwn)
{
    const std::string path = directory + "/log";
    // Plays the part of the system's logger: a datagram socket bound to a path, from which the
    // test receives what the layer sends.
    const int logger       = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address starts zeroed and at most size - 1 bytes are copied, so the path always keeps its
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(logger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Matches the time, such as "Jan  5 12:34:56", then this program's name and process id. A day
    // below 10 is padded with a space.
    const std::string head = "[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} " +
                             std::string(program_invocation_short_name) + "\\[" + std::to_string(::getpid()) +
                             "\\]: ";
    // As long as the whole sun_path array, which leaves no room for the terminator.
    const std::string too_long(sizeof address.sun_path, 'x');
    const std::string missing = directory + "/missing";
    // The priority is 8 plus the level's syslog severity: info is 6 and gives <14>, alert 1 gives
    // <9>, debug 7 gives <15> and emergency 0 gives <8>. The texts with percent signs, a newline
    // and an embedded null must arrive byte for byte.
    const struct {
        const char* path;
        zrpal::system_log_level level;
        std::string text;
        DWORD error; // ERROR_SUCCESS: received as "<priority>head text"
        const char* priority;
    } table[] = {
        {path.c_str(), zrpal::system_log_level::info, "plain", ERROR_SUCCESS, "<14>"},
        {path.c_str(), zrpal::system_log_level::alert, "%s%n%d", ERROR_SUCCESS, "<9>"},
        {path.c_str(), zrpal::system_log_level::debug, std::string("two\nlines\0!", 11), ERROR_SUCCESS,
         "<15>"},
        {path.c_str(), zrpal::system_log_level::emergency, "", ERROR_SUCCESS, "<8>"},
        {missing.c_str(), zrpal::system_log_level::info, "x", ERROR_FILE_NOT_FOUND, nullptr},
        {too_long.c_str(), zrpal::system_log_level::info, "x", ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        SetLastError(ERROR_SUCCESS);
        // The length is passed separately, so a null inside the text does not end it.
        const BOOL sent = zrpal::write_system_log(row.path, row.level, row.text.data(), row.text.size());
        EXPECT_EQ(GetLastError(), row.error);
        ASSERT_EQ(sent, row.error == ERROR_SUCCESS ? TRUE : FALSE);
        if (!sent)
            continue;
        char buffer[512];
        // A local datagram is queued by the time the send returns. MSG_DONTWAIT turns a missing
        // one into a failure instead of a hang.
        const ssize_t got = ::recv(logger, buffer, sizeof buffer, MSG_DONTWAIT);
        ASSERT_GT(got, 0);
        const std::string datagram(buffer, static_cast<std::size_t>(got));
        // [^]* matches any characters, newlines included. The text itself is compared literally at
        // the end of the datagram, since it may contain characters that mean something in a
        // pattern.
        EXPECT_TRUE(std::regex_match(datagram, std::regex(row.priority + head + "[^]*")) &&
                    datagram.compare(datagram.size() - row.text.size(), row.text.size(), row.text) == 0)
            << datagram;
    }
    ::close(logger);
    // The layer's socket is not inherited by programs the process starts.
    bool found = false;
    // Looks through the process's descriptors for local datagram sockets other than the test's
    // own. The sizes are set anew in each round because getsockopt and getsockname overwrite them.
    for (int fd = 3; fd < 1024; ++fd) {
        int type          = 0;
        socklen_t size    = sizeof type;
        sockaddr_un local = {};
        socklen_t length  = sizeof local;
        if (fd == logger || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_DGRAM ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sun_family != AF_UNIX)
            continue;
        found = true;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
    // Makes sure the loop checked something: the layer keeps its socket open after the records are
    // sent.
    EXPECT_TRUE(found);
}

// The first calls of the process, on a thread of their own, allocate nothing (the time zone is
// loaded beforehand: the C library allocates it once). In a new process, so that they are first.
int allocations_of_first_calls()
{
    char pattern[]              = "/tmp/zrpal-cold-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    ::tzset();
    // Stays -1 unless the thread stores its count, and -1 as an exit status is not 0.
    int counted = -1;
    std::thread([&] {
        // The paths are built before counting starts, because the strings may allocate.
        const std::string path   = directory + "/cold.log";
        const std::string logger = directory + "/no-logger";
        const zrfl_test::counting_allocations count;
        (void)zrpal::tracer_attached();
        OutputDebugStringA("dropped");
        const HANDLE file = zrpal::open_private_file(path.c_str());
        zrpal::file_identity identity;
        zrpal::query_file_identity(file, &identity);
        zrpal::truncate_file(file);
        zrpal::write_file_fully(file, "x\n", 2);
        zrpal::close_file_handle(file);
        // No socket exists at this path, so the send fails, and the failing way through must not
        // allocate either.
        zrpal::write_system_log(logger.c_str(), zrpal::system_log_level::info, "x", 1);
        // Taken before the cleanup, so only the layer's calls fall within the count.
        counted = count.allocations();
        ::unlink(path.c_str());
    }).join();
    ::rmdir(directory.c_str());
    return counted;
}

TEST(LogSupport, FirstCallsAllocateNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The number of allocations becomes the exit code, so code 0 means there were none.
    EXPECT_EXIT(std::_Exit(allocations_of_first_calls()), ::testing::ExitedWithCode(0), "");
}

bool sigpipe_blocked()
{
    // With a null set pthread_sigmask changes nothing and only reports the calling thread's mask.
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

TEST(SigpipeBlocker, BlocksOnTheCallingThreadAndRestores)
{
    // The test has to start with SIGPIPE unblocked, or the last check could not tell restoring
    // from leaving.
    ASSERT_FALSE(sigpipe_blocked());
    {
        zrpal::sigpipe_blocker outer;
        EXPECT_TRUE(sigpipe_blocked());
        {
            // The inner object finds the signal blocked already, so restoring means leaving it
            // blocked.
            zrpal::sigpipe_blocker inner;
            EXPECT_TRUE(sigpipe_blocked());
        }
        EXPECT_TRUE(sigpipe_blocked()) << "an inner blocker restores the outer block";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        // With the read end closed this write raises SIGPIPE. Blocked, the signal stays pending on
        // this thread and write returns -1 with EPIPE.
        EXPECT_EQ(::write(fds[1], "x", 1), -1) << "a closed pipe fails instead of ending the process";
        EXPECT_EQ(errno, EPIPE);
        ::close(fds[1]);
        sigset_t pending;
        sigpending(&pending);
        // Asked first because sigwait would wait without end if nothing were pending.
        if (sigismember(&pending, SIGPIPE)) {
            int signal = 0;
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, SIGPIPE);
            sigwait(&only, &signal); // take the pending signal before the block ends
        }
    }
    EXPECT_FALSE(sigpipe_blocked());
}

// A write that raises SIGPIPE while the block lives must not end the process when the block ends.
[[noreturn]] void write_to_a_pipe_without_reader()
{
    // Each failing step has an exit code of its own, from 2 to 5, so the death test's message
    // tells which one went wrong.
    int fds[2];
    if (::pipe(fds) != 0)
        std::_Exit(2);
    ::close(fds[0]);
    {
        const zrpal::sigpipe_blocker block;
        if (::write(fds[1], "x", 1) != -1 || errno != EPIPE)
            std::_Exit(3);
        // Set again just before the block ends, so that the check after it tests only what the
        // destructor does to errno.
        errno = EPIPE;
    } // the pending signal is taken here, and errno kept
    if (errno != EPIPE)
        std::_Exit(4);
    sigset_t pending;
    sigpending(&pending);
    // 5 means the signal is still pending. Had the block ended with the signal neither taken nor
    // blocked, SIGPIPE would have killed the process before this line.
    std::_Exit(sigismember(&pending, SIGPIPE) == 1 ? 5 : 0);
}

TEST(SigpipeBlocker, ASignalRaisedWhileBlockedNeverReachesTheProcessAfterwards)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(write_to_a_pipe_without_reader(), ::testing::ExitedWithCode(0), "");
}

TEST(SigpipeBlocker, ACallerWhoBlockedTheSignalKeepsItPending)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the signal is blocked and raised before the blocker exists, so it belongs to the
    // caller. The blocker may take only a signal that came during its own life, and this one must
    // still be pending after it, which gives exit code 0.
    EXPECT_EXIT(
        {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
            ::raise(SIGPIPE);
            {
                const zrpal::sigpipe_blocker block;
            }
            sigset_t pending;
            sigpending(&pending);
            std::_Exit(sigismember(&pending, SIGPIPE) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
