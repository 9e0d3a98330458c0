#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "fl/diag/stacktrace.hpp"
#include "fl/diag/terminate.hpp"
#include "fl/diag/thread_context.hpp"
#include "fl/system/cpu_info.hpp"

namespace {

namespace diag = foundation::core::diag;

// The descriptors of the process, apart from the directory stream that lists them.
std::set<int> open_descriptors()
{
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            fds.insert(std::atoi(entry->d_name));
    closedir(dir);
    return fds;
}

// Whether `fd` is marked close-on-exec, read back from /proc/self/fdinfo as a child would see it.
bool close_on_exec(int fd)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    FILE* info             = std::fopen(path.c_str(), "re");
    if (info == nullptr)
        return true; // closed meanwhile
    unsigned flags = 0;
    char line[128];
    while (std::fgets(line, sizeof line, info) != nullptr)
        if (std::sscanf(line, "flags: %o", &flags) == 1)
            break;
    std::fclose(info);
    return (flags & O_CLOEXEC) != 0;
}

// Child: a symbolic listing, a processor refresh and a report in a fresh process; exits 0 when no
// descriptor opened meanwhile would be inherited by a child process, else names them and exits 1.
__attribute__((noinline)) void use_the_services_then_check()
{
    std::set<int> inherited;
    for (int fd : open_descriptors())
        if (!close_on_exec(fd))
            inherited.insert(fd); // standard streams and what the test framework owns
    std::ostringstream listing;
    const diag::basic_stacktrace<32> trace;
    trace.format(listing, nullptr);
    foundation::core::system::CpuInfo cpu;
    cpu.refresh(std::nothrow);
    diag::terminate_log("descriptors", diag::thread_context(nullptr));
    std::string leaked;
    for (int fd : open_descriptors())
        if (inherited.count(fd) == 0 && !close_on_exec(fd)) {
            char target[512]       = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof target - 1) < 0)
                target[0] = '\0';
            leaked += std::to_string(fd) + " " + target + "\n";
        }
    std::fputs(leaked.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(leaked.empty() && listing.str().find("use_the_services_then_check") != std::string::npos ? 0
                                                                                                        : 1);
}

TEST(InheritedDescriptors, SymbolsProcessorsAndReportsOpenNoneAChildWouldInherit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(use_the_services_then_check(), ::testing::ExitedWithCode(0), "^$");
}

} // namespace
