// Child processes launched through the exported interface, driving the child helper program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>

#include "fl/process/command.hpp"
#include "fl/process/context.hpp"
#include "fl/process/iopipe.hpp"
#include "fl/process/process.hpp"
#include "fl/process/process_error.hpp"
#include "fl/process/redirection.hpp"
#include "fl/process/this_process.hpp"
#include "sanitizers.hpp"

namespace {

namespace process = foundation::core::process;
using process::command;
using process::context;
using process::iopipe;

using namespace std::string_literals;

// A child also sees this path as its own first argument, which the argument test counts on.
const std::string helper = ZRFL_CHILD_HELPER;

command helper_command(const std::vector<std::string>& arguments)
{
    command cmd(helper);
    // Replaces the whole argument list; the program name is held apart from it.
    cmd.args() = arguments;
    return cmd;
}

// Reads up to the end of the stream. On a pipe that end comes only when every copy of the write
// end is closed, so a copy left open in the parent would make this wait for ever.
std::string read_all(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the helper with `arguments` under `ctx`, standard output to a pipe: what it wrote and its exit
// code.
struct run_result {
    std::string out;
    unsigned int code;
};

// The context is taken by value because its standard output is replaced here, and the caller's
// stays as it was.
run_result run(const std::vector<std::string>& arguments, context ctx = context())
{
    iopipe out;
    ctx.std_out(process::pipe_to(out));
    process::process child(helper_command(arguments), ctx);
    // The output is read to its end before the exit status is asked for. The other way round, a
    // child that writes more than the pipe holds would block in its write while the parent waits
    // for it to end.
    run_result result{read_all(out), 0};
    result.code = child.exit_status();
    return result;
}

// Each piece needs its closing zero byte: "a\0\0b\0" gives a, an empty string and b, while text
// behind the last zero byte is dropped. Empty pieces are kept, since empty arguments must be seen.
std::vector<std::string> split_at_zero(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

std::string temporary_path(const std::string& name)
{
    // The process id in the name keeps test programs that run side by side apart. Within one
    // program the same name gives the same path, so each use needs a name of its own.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/zrfl-process-" + std::to_string(::getpid()) + "-" +
           name;
}

std::string file_text(const std::string& path)
{
    // A file that cannot be opened reads as empty text, so this does not tell a missing file from
    // an empty one.
    std::ifstream in(path, std::ios::binary);
    return read_all(in);
}

void write_file(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so a child launched next finds
    // the whole text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The state letter of process `pid` in /proc ('\0' once it is gone, 'Z' for a zombie).
char process_state(std::int64_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return '\0';
    // The program's name stands in parentheses before the state and may itself hold spaces or
    // parentheses, so the last one counts. In "42 (a b) S 1" the state S lies two characters
    // behind it.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

// Waits up to 30 s for `condition`.
template <class Condition>
bool eventually(Condition condition)
{
    // 3000 rounds of 10 ms make the 30 s. The condition is tried before the first pause, so one
    // that already holds costs no time.
    for (int i = 0; i < 3000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Error has to be named by the caller, while Action is deduced. An exception of another type
// passes through and fails the test, and an action that throws nothing yields a text that no
// expected message equals.
template <class Error, class Action>
std::string error_text(Action action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no exception)";
}

const std::string init_prefix = "An error occurred while initializing child process: ";

TEST(ProcessErrors, ReadTheirMessagesBehindTheirPrefixes)
{
    EXPECT_STREQ(process::process_bad_user("who").what(), "who");
    EXPECT_STREQ(process::process_init_error("what").what(),
                 "An error occurred while initializing child process: what");
    EXPECT_STREQ(process::process_kill_error("why").what(),
                 "An error occurred while trying to kill child process: why");
    const process::process_init_error original("x");
    // Copies must keep their text, since an exception may be copied on its way to the handler.
    process::process_init_error copy = original;
    EXPECT_STREQ(copy.what(), original.what());
}

TEST(ProcessLaunch, TheChildReceivesEveryArgumentAsPassed)
{
    // These are the arguments that quoting could change or lose: empty ones, white space of
    // several kinds, quotes, and backslashes before a quote or at the very end.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"plain", "two words", "tab\there", "line\nfeed", "cr\rhere"},
        {"a\"b", "a\\\"b", "trailing\\", "quoted trailing \\\\", "\\\\server\\share", "\"", "\\"},
        {"", "", "x y", ""},
    };
    for (const auto& list : lists) {
        std::vector<std::string> arguments = {"--args", "--"};
        arguments.insert(arguments.end(), list.begin(), list.end());
        const run_result result = run(arguments);
        EXPECT_EQ(result.code, 0u);
        // The child reports its whole argument vector, so its path and the two leading flags come
        // before the list. The empty list therefore gives three pieces, not none.
        std::vector<std::string> expected = {helper};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(split_at_zero(result.out), expected);
    }
}

TEST(ProcessLaunch, TheChildGetsExactlyTheContextsEnvironmentAndDirectory)
{
    context empty;
    // An empty map has to mean no variables at all, not a fall back to the parent's.
    empty.environment().clear();
    EXPECT_EQ(run({"--env"}, empty).out, "");

    context some;
    // Names differ by case, so Path and PATH are two variables. The output follows byte order, in
    // which PATH comes before Path.
    some.environment() = {{"A", "1"}, {"Path", "x=y"}, {"PATH", "/nowhere"}, {"EMPTY", ""}};
    EXPECT_EQ(split_at_zero(run({"--env"}, some).out),
              (std::vector<std::string>{"A=1", "EMPTY=", "PATH=/nowhere", "Path=x=y"}));

    // With no directory set, the child starts in the parent's.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(run({"--cwd"}).out, std::string(here) + "\n");
    context elsewhere;
    elsewhere.directory("/");
    EXPECT_EQ(run({"--cwd"}, elsewhere).out, "/\n");
}

TEST(ProcessLaunch, TheChildSeesOnlyTheStandardDescriptorsAndTheRecordedEnds)
{
    EXPECT_EQ(run({"--fds"}).out, "0\n1\n2\n");

    // Both settings have to give the child the same descriptors and close the same ends in the
    // parent.
    for (const bool explicit_list : {false, true}) {
        iopipe again;
        context ctx;
        ctx.inherit_pipe(again, 1);
        ctx.explicitlyInheritHandles(explicit_list);
        // A handle is the descriptor plus one, so descriptor 5 has handle 6 and a null handle
        // stands for no descriptor. The number is taken before the launch, which closes the
        // parent's recorded end.
        const int fd =
            static_cast<int>(reinterpret_cast<std::uintptr_t>(again.device().handles().read_handle())) - 1;
        EXPECT_EQ(run({"--fds"}, ctx).out, "0\n1\n2\n" + std::to_string(fd) + "\n") << explicit_list;
        EXPECT_FALSE(again.is_open_for_read()) << "the parent's recorded end is closed after the launch";
        EXPECT_TRUE(again.is_open_for_write());

        iopipe both;
        context both_ends;
        both_ends.inherit_pipe(both, 3);
        both_ends.explicitlyInheritHandles(explicit_list);
        // Takes the one off again, as above, for either end of the pipe.
        const auto fd_of = [](void* handle) {
            return std::to_string(reinterpret_cast<std::uintptr_t>(handle) - 1);
        };
        const std::string expected = "0\n1\n2\n" + fd_of(both.device().handles().read_handle()) + "\n" +
                                     fd_of(both.device().handles().write_handle()) + "\n";
        EXPECT_EQ(run({"--fds"}, both_ends).out, expected) << explicit_list;
        EXPECT_FALSE(both.is_open_for_read());
        EXPECT_FALSE(both.is_open_for_write());
    }
}

TEST(ProcessLaunch, EveryRedirectionKindConnectsItsStream)
{
    const std::string input = temporary_path("input"), output = temporary_path("output");
    write_file(input, "from a file");

    {
        iopipe in;
        context ctx;
        ctx.std_in(process::pipe_from(in));
        iopipe out;
        ctx.std_out(process::pipe_to(out));
        process::process child(helper_command({"--echo-out"}), ctx);
        EXPECT_FALSE(in.is_open_for_read()) << "the child's end is closed in the parent";
        in << "through a pipe" << std::flush;
        // Closing the write end is what lets the child see the end of its input. Without it the
        // child would go on reading, its output would stay open, and read_all would never return.
        in.close();
        EXPECT_EQ(read_all(out), "through a pipe");
        EXPECT_EQ(child.exit_status(), 0u);
    }
    {
        context ctx;
        ctx.std_in(process::read_from_file(input));
        EXPECT_EQ(run({"--echo-out"}, ctx).out, "from a file");
    }
    {
        // Longer than the new output on purpose: without truncation, a tail of this text would
        // remain behind "ooo".
        write_file(output, "old text that is longer");
        context ctx;
        ctx.std_out(process::overwrite_file(output));
        process::process(helper_command({"--write-out", "3"}), ctx).join();
        EXPECT_EQ(file_text(output), "ooo");
        // Setting a stream again replaces its earlier redirection. The two new letters join the
        // three already there, which gives five.
        ctx.std_out(process::append_to_file(output));
        process::process(helper_command({"--write-out", "2"}), ctx).join();
        EXPECT_EQ(file_text(output), "ooooo");
        ctx.std_out(process::discard());
        process::process(helper_command({"--write-out", "2"}), ctx).join();
        // Still five letters, so the discarded output did not reach the file from the earlier
        // redirection.
        EXPECT_EQ(file_text(output), "ooooo");
    }
    {
        context ctx;
        ctx.std_out(process::overwrite_file(output));
        ctx.std_err(process::merge_with_stdout());
        process::process(helper_command({"--write-out", "2", "--write-err", "3"}), ctx).join();
        // Both streams share one position in the file, so the three letters of standard error
        // follow the two of standard output instead of overwriting them.
        EXPECT_EQ(file_text(output), "ooeee");
        iopipe err;
        // Standard output stays on the file while standard error changes its target, so error text
        // sent to the wrong stream would show up in the last comparison.
        ctx.std_out(process::append_to_file(output));
        ctx.std_err(process::pipe_to(err));
        process::process child(helper_command({"--write-err", "4"}), ctx);
        EXPECT_EQ(read_all(err), "eeee");
        child.join();
        ctx.std_err(process::discard());
        process::process(helper_command({"--write-err", "4"}), ctx).join();
        EXPECT_EQ(file_text(output), "ooeee");
    }
    ::unlink(input.c_str());
    ::unlink(output.c_str());
}

TEST(ProcessLaunch, MoreThanAPipesWorthOnBothOutputStreamsAtOnceDoesNotDeadlock)
{
    // 1 MiB for each stream, far above the 64 KiB that a Linux pipe holds by default.
    constexpr std::size_t size = 1 << 20;
    iopipe out, err;
    context ctx;
    ctx.std_out(process::pipe_to(out));
    ctx.std_err(process::pipe_to(err));
    process::process child(helper_command({"--write-both", std::to_string(size)}), ctx);
    std::string err_text;
    // The two pipes have to be drained at the same time. If one were read to its end first, the
    // child could block on the other, full pipe and never close the first.
    std::thread err_reader([&] { err_text = read_all(err); });
    const std::string out_text = read_all(out);
    // Must come before err_text is read, which the other thread fills.
    err_reader.join();
    EXPECT_EQ(child.exit_status(), 0u);
    EXPECT_EQ(out_text, std::string(size, 'o'));
    EXPECT_EQ(err_text, std::string(size, 'e'));
}

TEST(ProcessLaunch, AMissingInputFileIsAnErrorAndIsNotCreated)
{
    const std::string missing = temporary_path("missing-input");
    ::unlink(missing.c_str());
    context ctx;
    ctx.std_in(process::read_from_file(missing));
    const std::string text = error_text<process::process_init_error>([&] {
        process::process(helper_command({"--exit", "0"}), ctx);
    });
    // A search with rfind from position 0 can match only at the start, so a result of 0 means that
    // the text begins this way. The system's own reason behind it is not compared.
    EXPECT_EQ(text.rfind(init_prefix + " While attempting to execute \"" + helper +
                             " --exit 0\": OpenFile (open_file_handle): ",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_FALSE(exists(missing));
}

TEST(ProcessLaunch, TwoChildrenAppendingToOneFileKeepBothOutputs)
{
    // Long outputs make it likely that the two children write at the same time. In append mode
    // each write goes to the current end of the file, so neither overwrites the other.
    constexpr std::size_t size = 1 << 20;
    const std::string output   = temporary_path("appended");
    write_file(output, "start");
    context ctx;
    ctx.std_out(process::append_to_file(output));
    {
        process::process first(helper_command({"--write-out", std::to_string(size)}), ctx);
        process::process second(helper_command({"--write-out", std::to_string(size)}), ctx);
        first.join();
        second.join();
    }
    // Both children write the same letter, so only the total counts and not how their writes
    // interleave: 5 + 2 * 1048576 bytes.
    EXPECT_EQ(file_text(output), "start" + std::string(2 * size, 'o'));
    ::unlink(output.c_str());
}

TEST(ProcessLaunch, AppendingToAFileWhoseEndLiesAtTheLargestLowHalfWorks)
{
    const std::string output = temporary_path("four-gib");
    const int fd             = ::open(output.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The size is 4294967295, whose low 32 bits are all ones. Code that handles a file position in
    // two halves can mistake that low half for an error value. The file is sparse and takes up
    // hardly any space.
    const bool sized = ::ftruncate(fd, 0xFFFFFFFFll) == 0;
    ::close(fd);
    if (!sized) {
        ::unlink(output.c_str());
        // Being unable to make so large a file says nothing about launching, so the test is
        // skipped and not failed.
        GTEST_SKIP() << "the file system holds no sparse 4 GiB file";
    }
    context ctx;
    ctx.std_out(process::append_to_file(output));
    process::process child(helper_command({"--write-out", "1"}), ctx);
    EXPECT_EQ(child.exit_status(), 0u);
    struct stat info;
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    // One appended byte carries into the upper half: 0xFFFFFFFF + 1 = 0x100000000.
    EXPECT_EQ(info.st_size, 0x100000000ll);
    ::unlink(output.c_str());
}

TEST(ProcessLaunch, FailuresNameTheCommandAndLeaveNoEndOpenThatTheChildWouldHaveHeld)
{
    iopipe out;
    context ctx;
    ctx.std_out(process::pipe_to(out));
    // The message joins the command with plain spaces and no quotes, so the arguments "a b" and
    // "c" read as a b c.
    const std::string text = error_text<process::process_init_error>(
        [&] { process::process(process::make_command("/no/such/program", "a b", "c"), ctx); });
    EXPECT_EQ(
        text.rfind(init_prefix + " While attempting to execute \"/no/such/program a b c\": CreateProcess: ",
                   0),
        0u)
        << text;
    // The failed launch has closed the parent's write end as well. Otherwise the read below would
    // wait for a writer that does not exist.
    EXPECT_FALSE(out.is_open_for_write());
    EXPECT_EQ(read_all(out), "") << "the write end is closed: the read sees the end at once";
}

TEST(ProcessLaunch, RefusesWhatTheChildCouldNotBeGivenWithoutStartingIt)
{
    struct row {
        command cmd;
        context::environment_type environment;
        const char* reason;
    };
    // Handed on as zero-terminated text, these would change silently: "0\0--exit 7" would arrive
    // as 0, and the value of X would put a second variable, PATH, into the environment block.
    const row rows[] = {
        {helper_command({"--exit", "0"}), {{"A=B", "1"}}, "the environment variable name \"A=B\" holds '='"},
        {helper_command({"--exit", "0"}),
         {{"A\0B"s, "1"}},
         "the environment variable name \"A\" holds a zero byte"},
        {helper_command({"--exit", "0"}),
         {{"X", "x\0PATH=/evil"s}},
         "the value of the environment variable \"X\" holds a zero byte"},
        {helper_command({"--exit", "0\0--exit 7"s}), {}, "argument 2 holds a zero byte"},
        {command("prog\0ram"s), {}, "the program name holds a zero byte"},
    };
    for (const row& x : rows) {
        context ctx;
        // Replaces the whole environment, so the rows with an empty map start from no variables.
        ctx.environment() = x.environment;
        const std::string text =
            error_text<process::process_init_error>([&] { process::process(x.cmd, ctx); });
        // The reason has to stand directly behind the quoted command and be followed by a line
        // feed, so extra words between them would fail the test.
        EXPECT_NE(text.find(std::string("\": ") + x.reason + "\n"), std::string::npos) << text;
    }
    // The zero byte is shown, so that the text goes on behind it.
    EXPECT_NE(error_text<process::process_init_error>([] {
                  process::process(command("prog\0ram"s));
              }).find("execute \"prog\\0ram\": "),
              std::string::npos);
}

TEST(ProcessLaunch, RefusesAPathThatAZeroByteWouldCut)
{
    // The name that a system call would use, since it stops reading a path at the zero byte.
    const std::string kept = temporary_path("cut-here");
    // Clears a leftover of an earlier run, so that the stat below proves that this launch made no
    // file.
    std::remove(kept.c_str());
    context to_file;
    to_file.std_out(process::overwrite_file(kept + "\0.txt"s));
    EXPECT_NE(error_text<process::process_init_error>([&] {
                  process::process(helper_command({"--exit", "0"}), to_file);
              }).find("the file name \"" + kept + "\" holds a zero byte"),
              std::string::npos);
    struct stat status {};
    EXPECT_NE(::stat(kept.c_str(), &status), 0) << "no file was made at the cut name";

    context in_directory;
    // Cut at the zero byte this is "/", which exists, so without the refusal the child would start
    // there instead of failing.
    in_directory.directory("/\0/no/such/directory"s);
    EXPECT_NE(error_text<process::process_init_error>([&] {
                  process::process(helper_command({"--exit", "0"}), in_directory);
              }).find("the working directory \"/\" holds a zero byte"),
              std::string::npos);
}

TEST(ProcessLaunch, AClosedPipeEndIsNeitherHandedOnNorRecordedForTheChild)
{
    iopipe closed_out;
    closed_out.close_for_write();
    context to_closed;
    // The closed end is accepted while the context is set up; the refusal comes from the launch
    // and names the stream.
    to_closed.std_out(process::pipe_to(closed_out));
    EXPECT_NE(error_text<process::process_init_error>([&] {
                  process::process(helper_command({}), to_closed);
              }).find("the write end of the pipe for standard output is closed"),
              std::string::npos);

    iopipe recorded;
    context ctx;
    ctx.inherit_pipe(recorded, 1);
    // The end is closed after it was recorded, so the launch has to look at its state again. The
    // old descriptor number could by then belong to another file.
    recorded.close_for_read();
    EXPECT_NE(error_text<process::process_init_error>([&] {
                  process::process(helper_command({}), ctx);
              }).find("the read end of a pipe recorded for the child is closed"),
              std::string::npos);
}

TEST(ProcessLaunch, EndsRecordedForAChildThatFailedToStartReachNoLaterChild)
{
    iopipe recorded;
    context failing;
    failing.inherit_pipe(recorded, 3);
    // Recorded ends differ here from an end given to pipe_to, which a failed launch closes: the
    // parent keeps them and can still use or close them.
    EXPECT_THROW(process::process(command("/no/such/program"), failing), process::process_init_error);
    EXPECT_TRUE(recorded.is_open_for_read()) << "the ends stay the parent's";
    EXPECT_TRUE(recorded.is_open_for_write());
    // A later child that inherits handles (its output pipe) receives none of them.
    EXPECT_EQ(run({"--fds"}).out, "0\n1\n2\n");
}

TEST(ProcessLaunch, LaunchesOnManyThreadsAtOnceHandNoChildAnotherChildsPipe)
{
    // ThreadSanitizer's runtime opens /proc/self/maps without close-on-exec when a thread starts: a
    // child launched meanwhile inherits that descriptor as the caller's own.
    if (zrfl_test::under_thread_sanitizer)
        GTEST_SKIP() << "the sanitizer's runtime opens descriptors that children inherit";
    // 160 launches in all, enough overlap for a descriptor that one thread has open for its own
    // child to slip into a child of another thread.
    constexpr int threads = 4, launches = 40;
    // Each thread writes only its own element and the elements are read after the joins, so no
    // lock is needed. An empty string means that the thread saw nothing unexpected.
    std::vector<std::string> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&seen, t] {
            for (int i = 0; i < launches; ++i) {
                const run_result result = run({"--fds"});
                if (result.out != "0\n1\n2\n") {
                    // Keeps the first wrong list for the failure message and ends this thread's
                    // launches.
                    seen[t] = result.out;
                    return;
                }
            }
        });
    for (auto& worker : workers)
        worker.join();
    for (const std::string& fds : seen)
        EXPECT_EQ(fds, "");
}

TEST(ProcessLaunch, ADetachedProcessRunsInASessionOfItsOwn)
{
    // An ordinary child stays in the session of its parent.
    const std::string own = std::to_string(::getsid(0)) + "\n";
    EXPECT_EQ(run({"--session"}).out, own);
    context ctx;
    ctx.detached_process(true);
    iopipe out;
    ctx.std_out(process::pipe_to(out));
    process::process child(helper_command({"--session"}), ctx);
    // A session bears the id of the process that created it, so a child that reports its own id as
    // its session leads a new one.
    EXPECT_EQ(read_all(out), std::to_string(child.id()) + "\n");
    child.join();
}

// The exit status of forked child `pid`, killed after 30 s: -1 when it had to be killed.
int bounded_wait(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        // A normal end gives the exit code, a signal 128 plus its number: signal 11 gives 139. No
        // real result is negative, so -1 is free to mean a timeout.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(ProcessLaunch, MergingIntoAStandardOutputTheParentLacksFails)
{
    // Done in a forked process, because closing descriptor 1 here would take the test program's
    // own output away. The result comes back as an exit code, 0 when the message is the expected
    // one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(1);
        context ctx;
        ctx.std_err(process::merge_with_stdout());
        const std::string text = error_text<process::process_init_error>([&] {
            process::process(helper_command({"--exit", "0"}), ctx);
        });
        ::_exit(text.find("--exit 0\": GetHandleInformation: ") != std::string::npos ? 0 : 1);
    }
    EXPECT_EQ(bounded_wait(child), 0);
}

// A launch blocked while it holds the launch lock (opening a FIFO that has no writer yet) when
// another thread forks: the forked child launches all the same.
TEST(ProcessLaunch, AChildForkedDuringALaunchCanLaunch)
{
    if (zrfl_test::under_thread_sanitizer)
        GTEST_SKIP() << "the thread sanitizer cannot start threads in a child forked from several threads";
    const std::string fifo = temporary_path("fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading waits until someone opens it for writing, so this launch stays
    // stuck until the writer below appears.
    std::thread blocked([&] {
        context ctx;
        ctx.std_in(process::read_from_file(fifo));
        process::process(helper_command({"--exit", "0"}), ctx).join();
    });
    // Until the launch waits in the FIFO's open.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t child = ::fork();
    // Only the forking thread lives on in the forked child. A lock held by the blocked thread
    // would never be released there, and this launch would hang until bounded_wait ends it and
    // returns -1.
    if (child == 0)
        ::_exit(run({"--exit", "9"}).code == 9 ? 0 : 1);
    EXPECT_EQ(bounded_wait(child), 0);
    // Lets the blocked launch go on. It comes after the wait for the forked child, so that child
    // did its work while the launch was still stuck.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::close(writer);
    blocked.join();
    ::unlink(fifo.c_str());
}

TEST(Process, ReportsExitCodesAndSignalsAsTheShellDoes)
{
    // A signal is reported as 128 plus its number, so 15 gives 143.
    const struct {
        std::vector<std::string> arguments;
        unsigned int code;
    } rows[] = {
        {{"--exit", "0"}, 0u},
        {{"--exit", "3"}, 3u},
        {{"--exit", "255"}, 255u},
        {{"--signal", "15"}, 143u},
    };
    for (const auto& row : rows) {
        process::process child(helper_command(row.arguments));
        EXPECT_EQ(child.exit_status(), row.code);
        EXPECT_TRUE(child.exited());
        EXPECT_EQ(child.exit_status(), row.code) << "asked again";
    }
}

TEST(Process, ExitedPollsWithoutWaiting)
{
    iopipe in;
    context ctx;
    // The child reads until this pipe is closed, so it is certain to be running at the first
    // question.
    ctx.std_in(process::pipe_from(in));
    process::process child(helper_command({"--echo-out", "--exit", "4"}), ctx);
    EXPECT_FALSE(child.exited());
    in.close();
    // The child needs some time to end after its input does, so the question is repeated and not
    // asked once.
    EXPECT_TRUE(eventually([&] { return child.exited(); }));
    EXPECT_EQ(child.exit_status(), 4u);
}

TEST(Process, KillEndsTheChildWithCodeOneAndIsRefusedOnceTheEndIsKnown)
{
    process::process child(helper_command({"--sleep", "60000"}));
    child.kill();
    // A child ended through its process object reports 1, not 128 plus a signal number as one
    // ended from elsewhere does.
    EXPECT_EQ(child.exit_status(), 1u);
    // The exit_status call above has made the end known, so this refusal comes from what the
    // object already knows. The next test covers a child whose end it has not learned yet.
    EXPECT_EQ(error_text<process::process_kill_error>([&] { child.kill(); }),
              "An error occurred while trying to kill child process: process already exited");
    // Asking for the memory of an ended child gives the same error type as a kill, although
    // nothing is killed.
    EXPECT_EQ(error_text<process::process_kill_error>([&] { child.working_set_size(); }),
              "An error occurred while trying to kill child process: process already exited");

    process::process terminated(helper_command({"--sleep", "60000"}));
    terminated.terminate();
    terminated.join();
    EXPECT_EQ(terminated.exit_status(), 1u);
}

TEST(Process, KillingAChildThatEndedUnobservedReportsTheSystemsRefusal)
{
    process::process child(helper_command({"--exit", "0"}));
    // State Z means that the child has ended but has not been reaped. Looking it up in /proc
    // leaves the process object unaware of it, which asking exited would not.
    ASSERT_TRUE(eventually([&] { return process_state(child.id()) == 'Z'; }));
    // The object still takes the child for running, so the attempt reaches the system and its
    // failure arrives as a system_error and not as a process_kill_error.
    const std::string text = error_text<boost::system::system_error>([&] { child.kill(); });
    EXPECT_EQ(text.rfind("TerminateProcess: ", 0), 0u) << text;
    // The failed kill must not leave its code 1 behind: the child's own 0 is reported.
    EXPECT_EQ(child.exit_status(), 0u);
}

TEST(Process, TwoThreadsJoiningOneChildBothReturn)
{
    iopipe in;
    context ctx;
    ctx.std_in(process::pipe_from(in));
    process::process child(helper_command({"--echo-out", "--exit", "6"}), ctx);
    // The child cannot end before its input closes below. The system hands out the end of a child
    // only once, so the two joins have to share one result.
    std::thread first([&] { child.join(); });
    std::thread second([&] { child.join(); });
    in.close();
    first.join();
    second.join();
    EXPECT_EQ(child.exit_status(), 6u);
}

TEST(Process, AfterDetachOnlyTheIdIsLeft)
{
    std::int64_t pid = 0;
    {
        process::process child(helper_command({"--sleep", "100"}));
        pid = child.id();
        child.detach();
        child.detach();
        // The id is kept as a plain number and may outlive the child itself.
        EXPECT_EQ(child.id(), pid);
        const std::string exit_information =
            "attempt to retrieve exit information about a process that has been detached";
        EXPECT_EQ(error_text<std::logic_error>([&] { child.join(); }),
                  "attempt to join to a process that has been detached");
        EXPECT_EQ(error_text<std::logic_error>([&] { child.exit_status(); }), exit_information);
        EXPECT_EQ(error_text<std::logic_error>([&] { child.exited(); }), exit_information);
        // The wrapper gives the three lambdas one common type, which the braced list needs.
        for (const auto& call :
             {std::function<void()>([&] { child.kill(); }), std::function<void()>([&] { child.terminate(); }),
              std::function<void()>([&] { child.working_set_size(); })})
            EXPECT_EQ(error_text<std::logic_error>(call), "process has been detached");
    }
    // The child sleeps for 100 ms and then has to vanish from /proc altogether. Had nobody
    // collected it, it would stay there in state Z and the wait would run out.
    EXPECT_TRUE(eventually([&] { return process_state(pid) == '\0'; })) << "reaped once it ended";
}

TEST(Process, DestroyingARunningChildReturnsAtOnceAndLeavesNoZombie)
{
    std::int64_t pid  = 0;
    const auto before = std::chrono::steady_clock::now();
    {
        process::process child(helper_command({"--sleep", "300"}));
        pid = child.id();
    }
    // The limit equals the child's sleep, so a destructor that waited for the child could not stay
    // below it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
    // S is sleeping and R is running. Either shows that the destructor left the child alive.
    const char running = process_state(pid);
    EXPECT_TRUE(running == 'S' || running == 'R') << running;
    EXPECT_TRUE(eventually([&] { return process_state(pid) == '\0'; })) << "reaped once it ended";

    {
        process::process ended(helper_command({"--exit", "0"}));
        pid = ended.id();
        // Here the child has already ended before its object is destroyed, unlike the sleeping one
        // above.
        ASSERT_TRUE(eventually([&] { return process_state(pid) == 'Z'; }));
    }
    EXPECT_TRUE(eventually([&] { return process_state(pid) == '\0'; })) << "an ended child is reaped at once";
}

TEST(Process, TheTupleFormLaunchesLikeTheOthers)
{
    iopipe out;
    context ctx;
    ctx.std_out(process::pipe_to(out));
    // One tuple takes the place of the two constructor arguments, command first and context
    // second.
    process::process child(
        boost::tuple<const command, const context>(helper_command({"--write-out", "1"}), ctx));
    EXPECT_EQ(read_all(out), "o");
    EXPECT_EQ(child.exit_status(), 0u);
}

// The resident memory of process `pid` as its statm tells it.
std::uint64_t resident_bytes(std::int64_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    // The first two fields are the total and the resident size, both counted in pages, hence the
    // multiplication by the page size. If the process is gone, nothing is read and the result is
    // 0.
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Process, TheWorkingSetSizeOfAChildIsItsResidentMemory)
{
    process::process child(helper_command({"--sleep", "60000"}));
    ASSERT_TRUE(eventually([&] { return resident_bytes(child.id()) > 0; }));
    // Memory use changes while the child starts up, so the measurement is taken between two
    // readings and compared with both.
    const std::uint64_t before = resident_bytes(child.id());
    const std::uint64_t size   = child.working_set_size();
    const std::uint64_t after  = resident_bytes(child.id());
    // A factor of two either way leaves room for such changes: with readings of 2 and 3 MiB, 1 to
    // 6 MiB pass.
    EXPECT_GE(size, std::min(before, after) / 2);
    EXPECT_LE(size, std::max(before, after) * 2);
    // The child would otherwise sleep on for a minute and keep the join waiting.
    child.kill();
    child.join();
}

// Child mode: prints this process's id.
int print_own_id()
{
    // The cast makes the argument match its format whatever integer type the id has.
    std::printf("%lld\n", static_cast<long long>(process::this_process::id()));
    return 0;
}

TEST(ThisProcess, TellsTheIdThePathAndTheWorkingSetThatProcReads)
{
    EXPECT_EQ(process::this_process::id(), static_cast<std::int64_t>(::getpid()));

    char self[4096];
    // The call adds no closing zero byte and returns the length, so the string below is built from
    // that length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(length, 0);
    const std::string path(self, static_cast<std::size_t>(length));
    // Each byte becomes one 16-bit unit, which is its UTF-16 form as long as the path is ASCII.
    EXPECT_EQ(process::this_process::absolute_path(), std::u16string(path.begin(), path.end()));

    const std::uint64_t before = resident_bytes(::getpid());
    const std::uint64_t size   = process::this_process::working_set_size();
    const std::uint64_t after  = resident_bytes(::getpid());
    // The allowance is an eighth, tighter than for a child, because this process is past its
    // start: readings of 80 MiB let 70 to 90 MiB pass.
    EXPECT_GE(size, std::min(before, after) - std::min(before, after) / 8);
    EXPECT_LE(size, std::max(before, after) + std::max(before, after) / 8);

    // The id a child tells of itself is the one its parent's process object reports.
    iopipe out;
    context ctx;
    ctx.std_out(process::pipe_to(out));
    // Adds one variable to the context's environment. It makes the second copy of this program
    // print its id and exit instead of running the tests.
    ctx.environment()["ZRFL_THIS_PROCESS_CHILD"] = "1";
    process::process child(command(path), ctx);
    EXPECT_EQ(read_all(out), std::to_string(child.id()) + "\n");
    EXPECT_EQ(child.exit_status(), 0u);
}

} // namespace

// The child mode above runs before the test harness.
namespace {
// The constructor runs during static initialisation, before main. In a child it ends the process
// there, so the tests do not start in it and launch further copies.
struct child_mode {
    child_mode()
    {
        // Only the presence of the variable counts, not its value.
        if (std::getenv("ZRFL_THIS_PROCESS_CHILD") != nullptr)
            std::exit(print_own_id());
        // Descriptors that whoever started the tests left open without close-on-exec would reach
        // every child that inherits handles, as they must: they are not the library's.
        for (int fd = 3; fd < 1024; ++fd) {
            // For a number that is not open this gives -1, and the number is skipped. Flags
            // already set are kept, and descriptors 0 to 2 are left out because children are meant
            // to have them.
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0)
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
} const child_mode_instance;
} // namespace
