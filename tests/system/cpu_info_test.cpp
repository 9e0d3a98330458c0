// Processor details of this machine through the shared library, as clients read them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "command_output.hpp"
#include "fl/system/cpu_info.hpp"
#include "fl/system/instruction_set.hpp"

namespace {

namespace system = foundation::core::system;

using zrfl_test::command_output;

// The online processors' numbers, one a line, from the kernel's online list ("0-3,6,8-9").
const char online_processors[] = "tr ',' '\\n' </sys/devices/system/cpu/online | "
                                 "while IFS=- read first last; do seq \"$first\" \"${last:-$first}\"; done";

// The number of online processors.
std::string online_count()
{
    return command_output(std::string(online_processors) + " | wc -l");
}

TEST(CpuInfoMachine, CountsWhatNprocAndTheTopologyFilesSay)
{
    system::CpuInfo info;
    info.refresh();
    EXPECT_TRUE(info.valid());
    // Logical processors are the online ones (`nproc --all` counts the configured ones, offline
    // processors included); available ones are those of the affinity mask, as `nproc` counts them.
    EXPECT_EQ(std::to_string(info.lCores()), online_count());
    EXPECT_EQ(std::to_string(info.aCores()), command_output("nproc"));
    // Physical cores: the distinct sibling lists of the online processors.
    const std::string cores = command_output(
        std::string(online_processors) +
        " | while read c; do t=/sys/devices/system/cpu/cpu$c/topology; "
        "cat $t/core_cpus_list 2>/dev/null || cat $t/thread_siblings_list 2>/dev/null || echo $c; "
        "done | sort -u | wc -l");
    EXPECT_EQ(std::to_string(info.pCores()), cores);
    EXPECT_EQ(info.hyperthreaded(), info.lCores() != info.pCores());
    EXPECT_EQ(info.frequencyAvailable(), system::isMaximumProcessorFrequencySupported());
    if (info.frequencyAvailable()) {
        EXPECT_GT(info.frequency(), 0u);
        EXPECT_EQ(info.frequency() % 1000000u, 0u);
        EXPECT_EQ(info.frequency(), system::getMaximumProcessorFrequency());
    }
    system::CpuInfo again;
    again.refresh(std::nothrow);
    EXPECT_TRUE(again == info);
    EXPECT_GE(system::getAvailableConcurrency(info, false), 1u);
    EXPECT_LE(system::getAvailableConcurrency(info, true), info.aCores());
    EXPECT_FALSE(system::x86_64::InstructionSet().getFeatureString().empty());
}

// Child program: prints "lCores aCores" of a refreshed CpuInfo.
int print_counts()
{
    system::CpuInfo info;
    info.refresh();
    std::printf("%llu %llu\n", static_cast<unsigned long long>(info.lCores()),
                static_cast<unsigned long long>(info.aCores()));
    return 0;
}

std::string self()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(CpuInfoMachine, TheAvailableCountFollowsTheAffinityMask)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor";
    const std::string out = command_output("ZRFL_CPU_INFO_CHILD=1 taskset -c 0-1 '" + self() + "' 2>&1");
    EXPECT_EQ(out, online_count() + " 2") << "the logical count keeps the machine's";
}

TEST(CpuInfoMachine, RefreshInAForkedChildNeitherHangsNorLogs)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        system::CpuInfo info;
        info.refresh(std::nothrow);
        ::_exit(info.valid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Starts this program, and so loads the library and builds its processor-information logger,
// under each logging environment: the load must neither hang nor fail, and refresh must still
// answer.
TEST(CpuInfoMachine, LoadingWithAnyLoggingConfigurationNeitherHangsNorFails)
{
    char folder[] = "/tmp/zrfl-cpu-load-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string logs           = std::string("VELDAR_LOG_DIR=") + folder;
    const std::string environments[] = {
        "ZR_DIAGNOSTIC_SPEC='.*=all' ZR_DIAGNOSTIC_DEST=stderr",
        "ZR_DIAGNOSTIC_SPEC='.*=all' ZR_DIAGNOSTIC_DEST='file;stderr' " + logs,
        "ZR_DIAGNOSTIC_SPEC='.*=all' ZR_DIAGNOSTIC_DEST=Stdout",
        "ZR_DIAGNOSTIC_SPEC='x=inf'",
        "ZR_DIAGNOSTIC_SPEC='.*=all' ZR_DIAGNOSTIC_DEST=file VELDAR_LOG_DIR=/nonexistent/zrfl",
    };
    for (const std::string& environment : environments) {
        const std::string prefix = "env " + environment + " ZRFL_CPU_INFO_CHILD=1 timeout 60 ";
        EXPECT_THAT(command_output(prefix + "'" + self() + "' 2>/dev/null"),
                    ::testing::MatchesRegex("[0-9]+ [0-9]+"))
            << "linked: " << environment;
        EXPECT_EQ(command_output(prefix + ZRFL_LOAD_PROBE " " ZRFL_LIBRARY " 2>/dev/null"), "loaded")
            << "opened: " << environment;
    }
    (void)std::system((std::string("rm -rf '") + folder + "'").c_str());
}

} // namespace

// The child modes above run before the test harness.
namespace {
struct child_mode {
    child_mode()
    {
        if (std::getenv("ZRFL_CPU_INFO_CHILD") != nullptr)
            std::exit(print_counts());
    }
} const child_mode_instance;
} // namespace
