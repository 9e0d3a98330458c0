/*
 * Checks how zrpal::check_executable_file sorts names into executable, absent and failed. The
 * fixture builds a fresh tree under /tmp for each of its tests, which ask about names in it by
 * full path or from the current directory. The tests after it need no tree: they pass null, empty
 * and unreadable names, or run the check under an allocation counter. An answer of executable or
 * absent must also leave the last error as it was.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "cold_calls.hpp"
#include "sanitizers.hpp"
#include "zrpal/windows.hpp"

namespace {

using zrpal::executable_file_status;

// A fresh directory holding one of every kind of name a search along PATH meets.
class ExecutableFile : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so no test sees another's tree. When an
    // ASSERT fails here, gtest skips the test body but still calls TearDown.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zrpal-executable-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        make_file("program", 0755);
        make_file("owner-only", 0700);
        // 0610 gives execute permission to the group but not to the owner. The kernel applies only
        // the first class that matches, so the user who made the file is refused even as a member
        // of its group.
        make_file("group-only", 0610);
        make_file("data", 0644);
        ASSERT_EQ(::mkdir(path("directory").c_str(), 0755), 0);
        // The directory and the FIFO both carry execute bits, so only their type can make the
        // check turn them down.
        ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("program", path("link-to-program").c_str()), 0);
        // Link targets are resolved from the link's own directory. This one leads to a name that
        // is never made, and "loop" below leads to itself.
        ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
        ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
    }

    void TearDown() override
    {
        const std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return root_ + "/" + name; }

    void make_file(const std::string& name, mode_t mode) const
    {
        std::ofstream(path(name)) << "#!/bin/sh\n";
        // The stream above is a temporary, closed by the end of its statement. chmod then sets the
        // exact mode, which the umask could have trimmed when the file was created.
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
    }

    std::string root_;
};

TEST_F(ExecutableFile, AcceptsOnlyRegularFilesTheCallerMayExecute)
{
    const struct {
        std::string name;
        executable_file_status expected;
    } table[] = {
        {"program", executable_file_status::executable},
        {"owner-only", executable_file_status::executable},
        {"link-to-program", executable_file_status::executable},
        {"data", executable_file_status::absent},
        {"directory", executable_file_status::absent},
        {"directory/", executable_file_status::absent},
        {"fifo", executable_file_status::absent},
        {"missing", executable_file_status::absent},              // ENOENT
        {"dangling", executable_file_status::absent},             // ENOENT through a link
        {"loop", executable_file_status::absent},                 // ELOOP
        {"program/inside", executable_file_status::absent},       // ENOTDIR
        {std::string(5000, 'n'), executable_file_status::absent}, // ENAMETOOLONG
    };
    for (const auto& row : table) {
        // Only the first 40 characters are shown, or the row with the 5000-character name would
        // flood a failure message.
        SCOPED_TRACE(row.name.substr(0, 40));
        const std::string name = path(row.name);
        // Seeded with an error that none of these lookups gives, so that even a reset to
        // ERROR_SUCCESS would be noticed.
        SetLastError(ERROR_TIMEOUT);
        EXPECT_EQ(zrpal::check_executable_file(name.c_str()), row.expected);
        EXPECT_EQ(GetLastError(), ERROR_TIMEOUT) << "the last error changed although nothing failed";
    }
}

TEST_F(ExecutableFile, FollowsTheExecutePermissionOfTheEffectiveUser)
{
    // Root may execute a file when any execute bit is set; anyone else needs the bit of their class.
    const executable_file_status group_only = zrpal::check_executable_file(path("group-only").c_str());
    // With mode 0610 an ordinary user falls in the owner class, rw-, and gets absent. Root gets
    // executable because the group's bit is enough.
    EXPECT_EQ(group_only,
              ::geteuid() == 0 ? executable_file_status::executable : executable_file_status::absent);
    EXPECT_EQ(zrpal::check_executable_file(path("data").c_str()), executable_file_status::absent);
}

TEST_F(ExecutableFile, TakesARelativeNameFromTheCurrentDirectory)
{
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    // A name without a slash is looked up in the current directory, not along PATH.
    const executable_file_status bare   = zrpal::check_executable_file("program");
    const executable_file_status dotted = zrpal::check_executable_file("./data");
    // The current directory belongs to the whole process, so it is put back before the stored
    // results are compared.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(bare, executable_file_status::executable);
    EXPECT_EQ(dotted, executable_file_status::absent);
}

TEST(ExecutableFileErrors, EmptyAndNullNamesAreAbsentAndOtherErrorsFail)
{
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(zrpal::check_executable_file(nullptr), executable_file_status::absent);
    EXPECT_EQ(zrpal::check_executable_file(""), executable_file_status::absent);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A name the kernel cannot read is no "not here": the search must report it. (The sanitizers
    // check the name themselves before the kernel sees it.)
    if (zrfl_test::under_any_sanitizer)
        return;
    // Address 16 lies in the unmapped page at the bottom of the address space, so the kernel
    // answers EFAULT, which becomes the last error as it is.
    EXPECT_EQ(zrpal::check_executable_file(reinterpret_cast<const char*>(16)),
              executable_file_status::failed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EFAULT));
}

// Reports a wrong answer with abort and not with gtest macros, so that only the check itself runs
// while allocations are counted.
void check_this_program()
{
    if (zrpal::check_executable_file("/proc/self/exe") != executable_file_status::executable ||
        zrpal::check_executable_file("/proc/self/missing") != executable_file_status::absent)
        std::abort();
}

TEST(ExecutableFileColdCase, NeverAllocates)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(check_this_program), 0);
    // In this style the child starts the test binary again instead of going on from a fork of this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(check_this_program), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
