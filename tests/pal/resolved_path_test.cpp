// Name resolution against a folder of files and links the test makes itself.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "zrpal/windows.hpp"

namespace {

class ResolvePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zrpal-resolve-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char real[PATH_MAX];
        // The expected paths in the table are built from dir_, so it must itself be free of links;
        // otherwise a linked /tmp would make correct results differ.
        ASSERT_NE(realpath(pattern, real), nullptr);
        dir_ = real;
        std::ofstream(dir_ + "/file") << "x";
        ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
        // A relative target is looked up from the link's own folder, so this leads to dir_/file
        // whatever the current directory is.
        ASSERT_EQ(symlink("file", (dir_ + "/link").c_str()), 0);
        // The link names itself, so following it never ends.
        ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
    }
    void TearDown() override
    {
        // unlink removes the links themselves, not their targets. The folder goes last because
        // rmdir takes only empty ones.
        for (const char* name : {"/file", "/link", "/loop"})
            unlink((dir_ + name).c_str());
        rmdir((dir_ + "/sub").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(ResolvePath, Table)
{
    const struct {
        std::string path;
        BOOL ok;
        std::string resolved; // or the expected last error, as text, when ok is FALSE
        // Compared only in rows where ok is FALSE. ERROR_FILE_NOT_FOUND is 2, the same number as
        // ENOENT, so it fits beside the plain errno values of the other failing rows.
        DWORD error;
    } cases[] = {
        {dir_ + "/file", TRUE, dir_ + "/file", 0},
        {dir_ + "/link", TRUE, dir_ + "/file", 0},
        {dir_ + "/sub/../sub/./../file", TRUE, dir_ + "/file", 0},
        {dir_ + "/sub/", TRUE, dir_ + "/sub", 0},
        {dir_ + "/missing", FALSE, "", ERROR_FILE_NOT_FOUND},
        {dir_ + "/file/below", FALSE, "", ENOTDIR},
        {dir_ + "/loop", FALSE, "", ELOOP},
    };
    for (const auto& c : cases) {
        char out[zrpal::max_resolved_path];
        // Keeps a code left by an earlier row from passing as this row's error.
        SetLastError(0);
        EXPECT_EQ(zrpal::resolve_path(c.path.c_str(), out, sizeof out), c.ok) << c.path;
        if (c.ok)
            EXPECT_EQ(std::string(out), c.resolved) << c.path;
        else
            EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST(ResolvePathArguments, RefusesNullsAndShortBuffers)
{
    char out[zrpal::max_resolved_path];
    EXPECT_FALSE(zrpal::resolve_path(nullptr, out, sizeof out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(zrpal::resolve_path("/", nullptr, sizeof out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The result "/" would fit in 16 bytes, so the refusal depends on the buffer's size and not on
    // the length of the result.
    EXPECT_FALSE(zrpal::resolve_path("/", out, 16));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
