// The layer's functions behind log destinations: debugger output, private files and the SIGPIPE
// block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zrpal/windows.hpp"

namespace {

std::vector<std::string> hooked;

TEST(OutputDebugStringA, TextGoesToTheHookOrToATracerOnly)
{
    EXPECT_FALSE(zrpal::tracer_attached()) << "the tests run without a tracer";
    const struct {
        const char* text;
        bool hooked;
    } table[]           = {{"line\n", true}, {"", true}, {nullptr, false}};
    const auto previous = zrpal::set_debug_output_hook([](const char* text) { hooked.emplace_back(text); });
    for (const auto& row : table) {
        hooked.clear();
        OutputDebugStringA(row.text);
        ASSERT_EQ(hooked.size(), row.hooked ? 1u : 0u);
        if (row.hooked) {
            EXPECT_EQ(hooked[0], row.text);
        }
    }
    EXPECT_NE(zrpal::set_debug_output_hook(previous), nullptr);
    hooked.clear();
    SetLastError(ERROR_ACCESS_DENIED);
    OutputDebugStringA("dropped without a tracer");
    EXPECT_TRUE(hooked.empty());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the last error is kept";
}

class PrivateFile : public ::testing::Test {
protected:
    PrivateFile()
    {
        char pattern[] = "/tmp/zrpal-file-XXXXXX";
        directory      = ::mkdtemp(pattern);
    }
    ~PrivateFile() override { std::system(("rm -rf '" + directory + "'").c_str()); }

    std::string contents(const std::string& path)
    {
        std::string text(64, '\0');
        const int fd      = ::open(path.c_str(), O_RDONLY);
        const ssize_t got = ::read(fd, &text[0], text.size());
        ::close(fd);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return text;
    }

    std::string directory;
};

TEST_F(PrivateFile, OpensTruncatedOrForAppendingAndNeverThroughALink)
{
    const std::string path = directory + "/f.log";
    const std::string link = directory + "/link.log";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    const struct {
        const std::string* path;
        bool truncate;
        const char* write;
        bool opens;
        DWORD error;
        const char* after;
    } table[] = {
        {&path, true, "one\n", true, ERROR_SUCCESS, "one\n"},
        {&path, false, "two\n", true, ERROR_SUCCESS, "one\ntwo\n"},
        {&path, true, "three\n", true, ERROR_SUCCESS, "three\n"},
        {&link, false, "", false, ERROR_CANT_RESOLVE_FILENAME, "three\n"},
        {&link, true, "", false, ERROR_CANT_RESOLVE_FILENAME, "three\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(*row.path + (row.truncate ? " truncated" : " appended"));
        SetLastError(ERROR_SUCCESS);
        const HANDLE file = zrpal::open_private_file(row.path->c_str(), row.truncate);
        ASSERT_EQ(file != INVALID_HANDLE_VALUE, row.opens);
        EXPECT_EQ(GetLastError(), row.error);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(zrpal::write_file_fully(file, row.write, std::strlen(row.write)), TRUE);
            const int flags = ::fcntl(zrpal::fd_from_handle(file), F_GETFD);
            EXPECT_TRUE(flags & FD_CLOEXEC);
            EXPECT_EQ(zrpal::close_file_handle(file), TRUE);
        }
        EXPECT_EQ(contents(path), row.after);
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0u) << "nobody but the owner may read it";
}

TEST_F(PrivateFile, WritesAndClosesReportTheirErrors)
{
    EXPECT_EQ(zrpal::open_private_file((directory + "/missing/f.log").c_str(), true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    const HANDLE full = zrpal::open_private_file("/dev/full", false);
    ASSERT_NE(full, INVALID_HANDLE_VALUE);
    EXPECT_EQ(zrpal::write_file_fully(full, "x", 1), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOSPC));
    EXPECT_EQ(zrpal::write_file_fully(full, "", 0), TRUE) << "nothing to write";
    EXPECT_EQ(zrpal::close_file_handle(full), TRUE);

    const HANDLE none[] = {nullptr, INVALID_HANDLE_VALUE};
    for (HANDLE handle : none)
        EXPECT_EQ(zrpal::close_file_handle(handle), TRUE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(zrpal::write_file_fully(nullptr, "x", 1), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

bool sigpipe_blocked()
{
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

TEST(SigpipeBlocker, BlocksOnTheCallingThreadAndRestores)
{
    ASSERT_FALSE(sigpipe_blocked());
    {
        zrpal::sigpipe_blocker outer;
        EXPECT_TRUE(sigpipe_blocked());
        {
            zrpal::sigpipe_blocker inner;
            EXPECT_TRUE(sigpipe_blocked());
        }
        EXPECT_TRUE(sigpipe_blocked()) << "an inner blocker restores the outer block";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        EXPECT_EQ(::write(fds[1], "x", 1), -1) << "a closed pipe fails instead of ending the process";
        EXPECT_EQ(errno, EPIPE);
        ::close(fds[1]);
        sigset_t pending;
        sigpending(&pending);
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

} // namespace
