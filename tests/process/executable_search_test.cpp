#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/exception.hpp>
#include <boost/system/system_error.hpp>

#include "fl/process/executable_search.hpp"

namespace {

namespace process = foundation::core::process;

// A directory tree for one child process, removed when the child's program ends.
class scratch_tree {
public:
    scratch_tree()
    {
        char pattern[] = "/tmp/zrfl-which-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::_Exit(3);
        root_ = pattern;
    }
    ~scratch_tree() { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    void directory(const std::string& name) const { ::mkdir(path(name).c_str(), 0755); }
    void file(const std::string& name, mode_t mode) const
    {
        std::ofstream(path(name)) << "#!/bin/sh\n";
        ::chmod(path(name).c_str(), mode);
    }

private:
    std::string root_;
};

int failures = 0;

void expect_found(const std::string& name, const boost::optional<std::string>& expected)
{
    const boost::optional<std::string> found = process::which(name);
    if (found != expected) {
        std::fprintf(stderr, "which(\"%s\") gave %s, expected %s\n", name.c_str(),
                     found ? found->c_str() : "nothing", expected ? expected->c_str() : "nothing");
        ++failures;
    }
}

// Child program: the search table along a PATH made for it, set before the process's first search.
[[noreturn]] void search_a_temporary_path()
{
    int status = 0;
    {
        const scratch_tree tree;
        for (const char* d : {"a", "b", "c", "cwd", "b/nested"})
            tree.directory(d);
        tree.file("a/both", 0755);
        tree.file("b/both", 0755);
        tree.directory("a/dir-then-file");
        tree.file("b/dir-then-file", 0755);
        tree.file("a/noexec-then-exec", 0644);
        tree.file("b/noexec-then-exec", 0755);
        tree.file("a/only-noexec", 0644);
        tree.file("c/in-c", 0700);
        tree.file("cwd/here", 0755);
        tree.file("cwd/both", 0755);
        ::symlink(tree.path("b/both").c_str(), tree.path("c/link").c_str());

        // Empty entries, a missing directory, a file and a trailing '/' in between.
        const std::string path = "::" + tree.path("missing") + ":" + tree.path("a/both") + ":" +
                                 tree.path("a") + "::" + tree.path("b") + ":" + tree.path("c") + "/:";
        ::setenv("PATH", path.c_str(), 1);
        if (::chdir(tree.path("cwd").c_str()) != 0)
            std::_Exit(3);

        // The first search of the process, from several threads at once.
        std::vector<std::thread> threads;
        std::vector<boost::optional<std::string>> results(8);
        for (auto& result : results)
            threads.emplace_back([&result] { result = process::which("both"); });
        for (auto& thread : threads)
            thread.join();
        for (const auto& result : results)
            if (result != tree.path("a/both"))
                ++failures;

        expect_found("both", tree.path("a/both")); // PATH order; the current directory is not first
        expect_found("dir-then-file", tree.path("b/dir-then-file")); // a directory is skipped
        expect_found("noexec-then-exec", tree.path("b/noexec-then-exec"));
        expect_found("only-noexec", boost::none);
        expect_found("in-c", tree.path("c/in-c")); // no '/' doubled after an entry ending in one
        expect_found("link", tree.path("c/link"));
        expect_found("here", boost::none); // a bare name in the current directory is not found
        expect_found("./here", std::string("./here"));
        expect_found("../a/both", std::string("../a/both"));
        expect_found(tree.path("a/both"), tree.path("a/both"));
        expect_found(tree.path("a/only-noexec"), boost::none);
        expect_found(tree.path("a/dir-then-file"), boost::none);
        expect_found("nested", boost::none); // a directory along PATH is no program
        expect_found("missing", boost::none);
        expect_found("", boost::none);

        // PATH was read once: a change now is not seen.
        ::setenv("PATH", tree.path("b").c_str(), 1);
        expect_found("both", tree.path("a/both"));
        status = failures == 0 ? 0 : 1;
        if (::chdir("/") != 0)
            status = 3;
    }
    std::fprintf(stderr, "failures=%d\n", failures);
    std::exit(status);
}

TEST(Which, FindsRunnableFilesAlongATemporaryPathOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(search_a_temporary_path(), ::testing::ExitedWithCode(0), "failures=0\n$");
}

// Child program: with PATH unset, bare names are found nowhere and names with '/' as given.
[[noreturn]] void search_without_path()
{
    ::unsetenv("PATH");
    const bool bare                          = !process::which("sh");
    const boost::optional<std::string> given = process::which("/bin/sh");
    std::fprintf(stderr, "bare=%d given=%s\n", bare ? 1 : 0, given ? given->c_str() : "nothing");
    std::exit(0);
}

TEST(Which, FindsNoBareNameWithoutPath)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(search_without_path(), ::testing::ExitedWithCode(0), "^bare=1 given=/bin/sh\n$");
}

TEST(CommandNotFound, IsASystemErrorForAMissingFile)
{
    const process::command_not_found error("prog");
    EXPECT_EQ(error.code(), boost::system::errc::no_such_file_or_directory);
    const std::string message = error.code().message();
    EXPECT_EQ(message, std::strerror(ENOENT));
    EXPECT_EQ(std::string(error.what()), "prog: " + message);
    EXPECT_EQ(std::string(process::command_not_found("").what()), message);

    process::command_not_found copy(error);
    copy = process::command_not_found("other");
    EXPECT_EQ(std::string(copy.what()).rfind("other: ", 0), 0u);
    try {
        throw error;
    } catch (const boost::exception&) {
        SUCCEED();
    }
}

} // namespace
