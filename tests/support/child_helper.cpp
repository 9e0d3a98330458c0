// child_helper: a small program that tests launch as a child, to see what it received and to make it
// behave as a test needs. It uses nothing of the library. Its switches run in the order given:
//
//   --args            writes each of its arguments (argv[0] first) to standard output, each followed
//                     by a zero byte
//   --env             writes each entry of its environment to standard output, each followed by a
//                     zero byte
//   --cwd             writes its working directory and a line feed to standard output
//   --sigstate        writes the SigBlk and SigIgn lines of /proc/self/status (its blocked and its
//                     ignored signals, in hexadecimal) to standard output
//   --session         writes its session id and a line feed to standard output
//   --fds             writes the number of each open descriptor, ascending, each followed by a line
//                     feed, to standard output
//   --echo-out        copies standard input to standard output until its end
//   --echo-err        the same to standard error
//   --echo-both       the same to both
//   --write-out N     writes N bytes ('o') to standard output
//   --write-err N     writes N bytes ('e') to standard error
//   --write-both N    writes N bytes to each of the two, alternating in blocks of 4 KiB
//   --write-fd FD T   writes the text T to descriptor FD
//   --sleep MS        sleeps MS milliseconds
//   --signal SIG      raises signal number SIG (with its default action)
//   --exit CODE       exits with CODE at once
//   --                the arguments after it are data, not switches (for --args)
// Without --exit or --signal it exits with 0 after the last switch. An unknown switch or a write
// that fails exits with 125 after a message on standard error.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "child_helper: %s\n", what);
    std::_Exit(125);
}

void write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_text(int fd, const std::string& text)
{
    write_all(fd, text.data(), text.size());
}

void echo(bool out, bool err)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read failed");
        if (n == 0)
            return;
        if (out)
            write_all(1, buffer, static_cast<std::size_t>(n));
        if (err)
            write_all(2, buffer, static_cast<std::size_t>(n));
    }
}

void write_bytes(std::size_t count, bool out, bool err)
{
    const std::string block_out(4096, 'o');
    const std::string block_err(4096, 'e');
    while (count > 0) {
        const std::size_t n = count < 4096 ? count : 4096;
        if (out)
            write_all(1, block_out.data(), n);
        if (err)
            write_all(2, block_err.data(), n);
        count -= n;
    }
}

void list_descriptors()
{
    DIR* const dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        fail("cannot list /proc/self/fd");
    std::vector<long> fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const long fd = std::strtol(entry->d_name, nullptr, 10);
        if (fd != ::dirfd(dir))
            fds.push_back(fd);
    }
    ::closedir(dir);
    std::string text;
    for (std::size_t i = 0; i < fds.size(); ++i)
        for (std::size_t j = i + 1; j < fds.size(); ++j)
            if (fds[j] < fds[i])
                std::swap(fds[i], fds[j]);
    for (const long fd : fds)
        text += std::to_string(fd) + "\n";
    write_text(1, text);
}

long number(int argc, char** argv, int i)
{
    if (i >= argc)
        fail("a switch lacks its number");
    char* end        = nullptr;
    const long value = std::strtol(argv[i], &end, 10);
    if (*argv[i] == '\0' || *end != '\0')
        fail("not a number");
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--args") {
            std::string text;
            for (int k = 0; k < argc; ++k)
                text.append(argv[k]).push_back('\0');
            write_text(1, text);
        } else if (option == "--env") {
            std::string text;
            for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
                text.append(*entry).push_back('\0');
            write_text(1, text);
        } else if (option == "--cwd") {
            char buffer[4096];
            if (::getcwd(buffer, sizeof buffer) == nullptr)
                fail("getcwd failed");
            write_text(1, std::string(buffer) + "\n");
        } else if (option == "--sigstate") {
            std::FILE* const status = std::fopen("/proc/self/status", "r");
            if (status == nullptr)
                fail("cannot read /proc/self/status");
            std::string text;
            char line[512];
            while (std::fgets(line, sizeof line, status) != nullptr)
                if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
                    text += line;
            std::fclose(status);
            write_text(1, text);
        } else if (option == "--session") {
            write_text(1, std::to_string(::getsid(0)) + "\n");
        } else if (option == "--") {
            break;
        } else if (option == "--fds") {
            list_descriptors();
        } else if (option == "--echo-out" || option == "--echo-err" || option == "--echo-both") {
            echo(option != "--echo-err", option != "--echo-out");
        } else if (option == "--write-out" || option == "--write-err" || option == "--write-both") {
            const long count = number(argc, argv, ++i);
            write_bytes(static_cast<std::size_t>(count), option != "--write-err", option != "--write-out");
        } else if (option == "--write-fd") {
            const long fd = number(argc, argv, ++i);
            if (++i >= argc)
                fail("--write-fd lacks its text");
            write_text(static_cast<int>(fd), argv[i]);
        } else if (option == "--sleep") {
            const long ms = number(argc, argv, ++i);
            timespec left{ms / 1000, (ms % 1000) * 1000000};
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
        } else if (option == "--signal") {
            const int signal_number = static_cast<int>(number(argc, argv, ++i));
            ::signal(signal_number, SIG_DFL);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, signal_number);
            ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
            ::raise(signal_number);
            fail("the signal did not end the process");
        } else if (option == "--exit") {
            std::_Exit(static_cast<int>(number(argc, argv, ++i)));
        } else {
            fail("unknown switch");
        }
    }
    return 0;
}
