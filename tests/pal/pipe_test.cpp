// Anonymous pipes, reading and writing them, overlapped results and events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/cold_calls.hpp"
#include "zrpal/windows.hpp"

namespace {

// Both ends of a new pipe, closed at the end of the scope unless already closed.
struct pipe_ends {
    HANDLE read_end  = nullptr;
    HANDLE write_end = nullptr;
    pipe_ends() { EXPECT_EQ(CreatePipe(&read_end, &write_end, nullptr, 0), TRUE); }
    ~pipe_ends()
    {
        close_read();
        close_write();
    }
    void close_read()
    {
        if (read_end != nullptr)
            CloseHandle(read_end);
        read_end = nullptr;
    }
    void close_write()
    {
        if (write_end != nullptr)
            CloseHandle(write_end);
        write_end = nullptr;
    }
};

TEST(CreatePipe, MakesCloseOnExecBlockingEndsOfOnePipe)
{
    pipe_ends pipe;
    for (HANDLE end : {pipe.read_end, pipe.write_end}) {
        const int fd = zrpal::fd_from_handle(end);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_TRUE(zrpal::is_pipe_handle(end));
    }
    EXPECT_EQ(::fcntl(zrpal::fd_from_handle(pipe.read_end), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(::fcntl(zrpal::fd_from_handle(pipe.write_end), F_GETFL) & O_ACCMODE, O_WRONLY);
    HANDLE only = nullptr;
    EXPECT_EQ(CreatePipe(&only, nullptr, nullptr, 0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(only, nullptr) << "outputs untouched";
}

TEST(IsPipeHandle, TableOfCases)
{
    pipe_ends pipe;
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int gone = ::dup(file);
    ::close(gone);
    const struct {
        const char* what;
        HANDLE handle;
        bool result;
        DWORD error;
    } table[] = {
        {"a read end", pipe.read_end, true, 0},
        {"a write end", pipe.write_end, true, 0},
        {"a socket", zrpal::handle_from_fd(sockets[0]), true, 0},
        {"a device", zrpal::handle_from_fd(file), false, ERROR_INVALID_PARAMETER},
        {"a closed descriptor", zrpal::handle_from_fd(gone), false, ERROR_INVALID_HANDLE},
        {"the null handle", nullptr, false, ERROR_INVALID_HANDLE},
        {"a pseudo-handle", GetCurrentProcess(), false, ERROR_INVALID_HANDLE},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(zrpal::is_pipe_handle(row.handle), row.result);
        if (!row.result) {
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
    ::close(sockets[0]);
    ::close(sockets[1]);
    ::close(file);
}

TEST(ReadFile, TableOfCases)
{
    char path[]    = "/tmp/zrpal-read-XXXXXX";
    const int file = ::mkostemp(path, O_CLOEXEC);
    ASSERT_GE(file, 0);
    ::unlink(path);
    ASSERT_EQ(::write(file, "ab", 2), 2);
    ::lseek(file, 0, SEEK_SET);

    pipe_ends data;       // holds "xyz"
    pipe_ends ended;      // its writer is gone
    pipe_ends empty_kept; // nothing in it, writer alive: only 0-byte reads
    ASSERT_EQ(WriteFile(data.write_end, "xyz", 3, nullptr, nullptr), TRUE);
    ended.close_write();

    const struct {
        const char* what;
        HANDLE handle;
        DWORD size;
        bool overlapped;
        BOOL result;
        DWORD error;
        std::string bytes;
    } table[] = {
        {"a pipe with data, read short", data.read_end, 2, false, TRUE, 0, "xy"},
        {"the rest, more asked for", data.read_end, 10, true, TRUE, 0, "z"},
        {"zero bytes", empty_kept.read_end, 0, false, TRUE, 0, ""},
        {"a pipe whose writer is gone", ended.read_end, 4, false, FALSE, ERROR_BROKEN_PIPE, ""},
        {"the same, overlapped", ended.read_end, 4, true, FALSE, ERROR_BROKEN_PIPE, ""},
        {"a file", zrpal::handle_from_fd(file), 8, false, TRUE, 0, "ab"},
        {"a file at its end", zrpal::handle_from_fd(file), 8, false, TRUE, 0, ""},
        {"a file at its end, overlapped", zrpal::handle_from_fd(file), 8, true, FALSE, ERROR_HANDLE_EOF, ""},
        {"a write end", data.write_end, 1, false, FALSE, ERROR_INVALID_HANDLE, ""},
        {"the null handle", nullptr, 1, false, FALSE, ERROR_INVALID_HANDLE, ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        char buffer[16] = {};
        DWORD count     = 77;
        OVERLAPPED record{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(ReadFile(row.handle, buffer, row.size, &count, row.overlapped ? &record : nullptr),
                  row.result);
        if (!row.result) {
            EXPECT_EQ(GetLastError(), row.error);
        }
        EXPECT_EQ(std::string(buffer, count), row.bytes);
        if (row.overlapped) {
            DWORD transferred = 99;
            EXPECT_EQ(GetOverlappedResult(row.handle, &record, &transferred, TRUE), row.result);
            if (!row.result) {
                EXPECT_EQ(GetLastError(), row.error);
            }
            EXPECT_EQ(transferred, row.bytes.size());
        }
    }
    ::close(file);
}

TEST(ReadFile, RetriesAnInterruptedRead)
{
    pipe_ends pipe;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &action, &previous); // no SA_RESTART: read fails with EINTR
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        ::usleep(20000);
        ::pthread_kill(reader, SIGUSR1);
        ::usleep(20000);
        WriteFile(pipe.write_end, "q", 1, nullptr, nullptr);
    });
    char byte  = 0;
    DWORD read = 0;
    EXPECT_EQ(ReadFile(pipe.read_end, &byte, 1, &read, nullptr), TRUE);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(byte, 'q');
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(WriteFile, WritesEverythingThroughAFullPipe)
{
    pipe_ends pipe;
    const std::vector<char> data(1 << 20, 'w'); // far more than the pipe holds
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(pipe.read_end, buffer, sizeof buffer, &count, nullptr))
            received.append(buffer, count);
    });
    DWORD written = 0;
    OVERLAPPED record{};
    EXPECT_EQ(WriteFile(pipe.write_end, data.data(), static_cast<DWORD>(data.size()), &written, &record),
              TRUE);
    EXPECT_EQ(written, data.size());
    DWORD transferred = 0;
    EXPECT_EQ(GetOverlappedResult(pipe.write_end, &record, &transferred, FALSE), TRUE);
    EXPECT_EQ(transferred, data.size());
    pipe.close_write();
    reader.join();
    EXPECT_EQ(received.size(), data.size());
}

TEST(WriteFile, TableOfFailures)
{
    pipe_ends pipe;
    pipe_ends other;
    pipe.close_read();
    const struct {
        const char* what;
        HANDLE handle;
        DWORD error;
    } table[] = {
        {"a pipe without a reader", pipe.write_end, ERROR_BROKEN_PIPE},
        {"a read end", other.read_end, ERROR_INVALID_HANDLE},
        {"the null handle", nullptr, ERROR_INVALID_HANDLE},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        DWORD written = 5;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WriteFile(row.handle, "abc", 3, &written, nullptr), FALSE);
        EXPECT_EQ(GetLastError(), row.error);
        EXPECT_EQ(written, 0u);
    }
}

// In a child: a write to a pipe without a reader must leave the process running, with SIGPIPE
// neither delivered nor left pending.
TEST(WriteFile, APipeWithoutAReaderNeverSignalsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HANDLE read_end  = nullptr;
            HANDLE write_end = nullptr;
            CreatePipe(&read_end, &write_end, nullptr, 0);
            CloseHandle(read_end);
            const BOOL result = WriteFile(write_end, "x", 1, nullptr, nullptr);
            const DWORD error = GetLastError();
            sigset_t pending;
            sigpending(&pending);
            std::_Exit(result == FALSE && error == ERROR_BROKEN_PIPE && !sigismember(&pending, SIGPIPE) ? 0
                                                                                                        : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GetOverlappedResult, RefusesMissingOutputs)
{
    OVERLAPPED record{};
    DWORD count = 0;
    EXPECT_EQ(GetOverlappedResult(nullptr, nullptr, &count, TRUE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetOverlappedResult(nullptr, &record, nullptr, TRUE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CreateEventA, TableOfCases)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const struct {
        const char* what;
        LPSECURITY_ATTRIBUTES attributes;
        BOOL initially_set;
        const char* name;
        bool made;
        std::uint64_t count;
        DWORD inherit;
    } table[] = {
        {"unsignalled", nullptr, FALSE, nullptr, true, 0, 0},
        {"signalled", nullptr, TRUE, nullptr, true, 1, 0},
        {"inheritable", &inheritable, FALSE, nullptr, true, 0, HANDLE_FLAG_INHERIT},
        {"named", nullptr, FALSE, "name", false, 0, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const HANDLE event = CreateEventA(row.attributes, TRUE, row.initially_set, row.name);
        if (!row.made) {
            EXPECT_EQ(event, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
            continue;
        }
        ASSERT_NE(event, nullptr);
        const int fd = zrpal::fd_from_handle(event);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        DWORD flags = 7;
        EXPECT_EQ(GetHandleInformation(event, &flags), TRUE);
        EXPECT_EQ(flags, row.inherit);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        eventfd_t value = 0;
        EXPECT_EQ(::eventfd_read(fd, &value) == 0 ? value : 0, row.count);
        EXPECT_EQ(CloseHandle(event), TRUE);
    }
}

// What the library's pipe reads and writes call, none of which may allocate: the first calls of
// the process and the first calls on a new thread.
void pipe_calls()
{
    HANDLE read_end  = nullptr;
    HANDLE write_end = nullptr;
    CreatePipe(&read_end, &write_end, nullptr, 0);
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED record{};
    record.hEvent = event;
    char buffer[4];
    DWORD count = 0;
    WriteFile(write_end, "abcd", 4, &count, nullptr);
    ReadFile(read_end, buffer, 2, &count, nullptr);
    ReadFile(read_end, buffer, 2, nullptr, &record);
    GetOverlappedResult(read_end, &record, &count, TRUE);
    DWORD flags = 0;
    GetHandleInformation(read_end, &flags);
    CloseHandle(event);
    CloseHandle(write_end);
    ReadFile(read_end, buffer, 2, &count, nullptr);
    CloseHandle(read_end);
}

TEST(PipeCalls, AllocateNothingOnANewThread)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(pipe_calls), 0);
}

TEST(PipeCalls, AllocateNothingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(pipe_calls), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
