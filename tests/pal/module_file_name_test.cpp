/*
 * Checks the wide form of the module file name against /proc/self/exe and the narrow form, and the
 * process id against getpid. To see how a path that is not ASCII is converted, the test program
 * starts itself again through a link in a specially named directory. An environment variable turns
 * that second run into a child that prints its own name in hexadecimal and exits before main, and
 * the parent compares the text. The last test counts allocations on a new thread and in a fresh
 * process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cold_calls.hpp"
#include "zrpal/windows.hpp"

namespace {

// readlink writes no terminator, so the string is built from the returned length. A failure gives
// an empty string.
std::string executable_path()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// ASCII text as UTF-16.
std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The whole standard output of a shell command, without its last newline.
std::string whole_output(const std::string& command)
{
    // If the command cannot be started the result is empty, which matches none of the expected
    // outputs. The exit status is not looked at.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
            out.append(block, n);
        ::pclose(pipe);
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Four digits for each code unit, so U+1D11E comes out as its two surrogates, d834dd1e. The output
// is plain ASCII, and so passes through the pipe and the shell unchanged whatever the name
// contains.
std::string hex(const std::u16string& text)
{
    std::string out;
    char unit[8];
    for (char16_t c : text) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

TEST(GetModuleFileNameW, NamesTheExecutableAndModulesAsTheNarrowFormDoesAndCutsToTheBuffer)
{
    const std::u16string path = widen(executable_path());
    ASSERT_FALSE(path.empty());
    WCHAR buffer[PATH_MAX];
    // A null module and the handle of the main program must both name the executable.
    for (HMODULE module : {static_cast<HMODULE>(nullptr), GetModuleHandleA(nullptr)}) {
        // An error code the call has no reason to set, so that a change to it would show.
        SetLastError(ERROR_BROKEN_PIPE);
        EXPECT_EQ(GetModuleFileNameW(module, buffer, PATH_MAX), path.size());
        EXPECT_EQ(std::u16string(buffer), path);
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE) << "success leaves the last error alone";
    }
    char narrow[PATH_MAX];
    const HMODULE libc = GetModuleHandleA("libc.so.6");
    ASSERT_NE(GetModuleFileNameA(libc, narrow, sizeof narrow), 0u);
    EXPECT_EQ(GetModuleFileNameW(libc, buffer, PATH_MAX), std::strlen(narrow));
    EXPECT_EQ(std::u16string(buffer), widen(narrow));

    struct row {
        DWORD size;
        DWORD result;
        DWORD error;
    };
    const auto length = static_cast<DWORD>(path.size());
    // The size includes the terminator but the result does not: length + 1 just fits, while length
    // loses the last character and returns the size itself. Size 5 holds four characters and the
    // terminator, and size 1 the terminator alone.
    const row rows[]  = {
         {length + 1, length, ERROR_SUCCESS}, {length, length, ERROR_INSUFFICIENT_BUFFER},
         {5, 5, ERROR_INSUFFICIENT_BUFFER},   {1, 1, ERROR_INSUFFICIENT_BUFFER},
         {0, 0, ERROR_INSUFFICIENT_BUFFER},
    };
    for (HMODULE module : {static_cast<HMODULE>(nullptr), GetModuleHandleA(nullptr)})
        for (const row& x : rows) {
            SCOPED_TRACE(x.size);
            // Refilled before each call, so that text or a terminator from the previous row cannot
            // make a cut name look right.
            std::fill(std::begin(buffer), std::end(buffer), u'X');
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(GetModuleFileNameW(module, buffer, x.size), x.result);
            EXPECT_EQ(GetLastError(), x.error);
            if (x.size > 0) {
                EXPECT_EQ(std::u16string(buffer), path.substr(0, x.size - 1));
            } else {
                EXPECT_EQ(buffer[0], u'X') << "nothing is written to an empty buffer";
            }
        }

    SetLastError(ERROR_SUCCESS);
    // An address 16 bytes into the module is not its handle, even though it lies inside the
    // module.
    EXPECT_EQ(GetModuleFileNameW(static_cast<char*>(GetModuleHandleA(nullptr)) + 16, buffer, PATH_MAX), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// Child mode: prints the executable's name as GetModuleFileNameW gives it, in hexadecimal code
// units, or "error <code>".
int print_own_name()
{
    WCHAR buffer[PATH_MAX];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, PATH_MAX);
    if (length == 0)
        std::printf("error %u\n", static_cast<unsigned>(GetLastError()));
    else
        std::printf("%s\n", hex(std::u16string(buffer, length)).c_str());
    return 0;
}

// The test program started again through a link in a directory of the given (UTF-8) name: the
// child's own name is the path of that link.
TEST(GetModuleFileNameW, ConvertsTheExecutablesPathFromUtf8)
{
    const std::string self = executable_path();
    const std::string base = self.substr(0, self.rfind('/'));
    struct row {
        const char* directory;
        const char16_t* expected; // null: fails with ERROR_NO_UNICODE_TRANSLATION
    };
    // The three rows cover two- and three-byte sequences, a character beyond 16 bits, and a byte
    // that cannot occur in UTF-8 though Linux allows it in a file name.
    const row rows[] = {
        {"dir-\xc3\xa9\xe2\x82\xac", u"dir-\u00e9\u20ac"},
        {"dir-\xf0\x9d\x84\x9e", u"dir-\U0001D11E"}, // a pair of surrogates
        {"dir-\xff", nullptr},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.directory);
        // The directory sits beside the executable because a hard link cannot cross file systems;
        // the process id keeps simultaneous runs apart.
        const std::string directory = base + "/module-file-name-" + std::to_string(::getpid()) + x.directory;
        const std::string link      = directory + "/child";
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
        // A hard link, not a symbolic one: /proc/self/exe follows symbolic links and would give
        // the original path. Where linking is refused, a copy serves as well.
        if (::link(self.c_str(), link.c_str()) != 0) {
            ASSERT_EQ(std::system(("cp '" + self + "' '" + link + "'").c_str()), 0);
        }
        const std::string out = whole_output("ZRFL_MODULE_FILE_NAME_CHILD=1 '" + link + "'");
        ::unlink(link.c_str());
        ::rmdir(directory.c_str());
        if (x.expected == nullptr) {
            EXPECT_EQ(out, "error " + std::to_string(ERROR_NO_UNICODE_TRANSLATION));
        } else {
            // Only the part before the special name goes through widen, which does not decode
            // UTF-8, so the build directory's path has to be ASCII.
            EXPECT_EQ(out, hex(widen(directory.substr(0, directory.size() - std::strlen(x.directory))) +
                               x.expected + u"/child"));
        }
    }
}

TEST(GetCurrentProcessId, IsTheIdTheSystemGivesInEveryThreadAndAfterFork)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD on_thread = 0;
    std::thread([&] { on_thread = GetCurrentProcessId(); }).join();
    EXPECT_EQ(on_thread, static_cast<DWORD>(::getpid()));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sends its id through the pipe, which would expose an id cached before the fork. It
    // leaves by _exit, so it neither runs the parent's exit handlers nor goes on with the tests.
    if (child == 0) {
        const DWORD id        = GetCurrentProcessId();
        const ssize_t written = ::write(ends[1], &id, sizeof id);
        ::_exit(written == sizeof id ? 0 : 1);
    }
    DWORD seen = 0;
    EXPECT_EQ(::read(ends[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    EXPECT_EQ(seen, static_cast<DWORD>(child));
    ::waitpid(child, nullptr, 0);
    ::close(ends[0]);
    ::close(ends[1]);
}

void read_own_name_and_id()
{
    WCHAR buffer[PATH_MAX];
    // A failed call might allocate nothing and so pass the count; aborting makes the failure
    // visible.
    if (GetModuleFileNameW(nullptr, buffer, PATH_MAX) == 0 || GetCurrentProcessId() == 0)
        std::abort();
}

TEST(ModuleFileNameColdCase, TheExecutablesNameAndTheProcessIdNeverAllocate)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(read_own_name_and_id), 0);
    // The threadsafe style starts the program anew for the death test, so the calls measured there
    // are not warmed up by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(read_own_name_and_id), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace

// The child mode above runs before the test harness.
namespace {
// The constructor of this static object runs before main, so the test framework prints nothing
// into the output the parent reads. std::exit flushes stdout, which is buffered when it is a pipe.
struct child_mode {
    child_mode()
    {
        if (std::getenv("ZRFL_MODULE_FILE_NAME_CHILD") != nullptr)
            std::exit(print_own_name());
    }
} const child_mode_instance;
} // namespace
