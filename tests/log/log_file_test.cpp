/*
 * Checks log files from their names to their bytes. The name tests expand patterns directly. The
 * `LogFiles` tests go through an administrator: they set a destination for a domain, log to it by
 * name and flush before they read the file, because a feeding thread does the writing. The
 * `LogFileBackend` tests call the backend on their own thread, so a failed write reaches them as
 * an exception, and they provoke failures with file-size limits, deleted folders and planted
 * files. Which file was opened before is known to the whole process, so only its first open
 * truncates it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/log/attributes/current_process_name.hpp>

#include "file_size_limit.hpp"
#include "fl/log/log_file.hpp"
#include "fl/log/windows/admin_impl.hpp"
#include "log_domains.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::expand_log_file_pattern;
using zrfl_test::scoped_environment;

const char diagnostic[] = "fl::log::diagnostic";

// Asked anew at each call, so the text is that of the process that calls it.
std::string pid()
{
    return std::to_string(::getpid());
}

std::string program()
{
    return boost::log::aux::get_process_name();
}

TEST(LogFileNames, PlaceholdersAreReplacedOnceAndLiterally)
{
    // Only a given name is a pattern: the directory is copied as it is, `$$` included, and is
    // ignored when there is a name. The scan runs from left to right and does not look again at
    // what it put in, so `$$$0` is the process id and then the program, and `$$$` is the process
    // id and a `$` left over. Unknown sequences stay as they are. An empty name is still a given
    // name and gives an empty path, unlike `boost::none`.
    const struct {
        const char* directory;
        boost::optional<std::string> name;
        std::string expected;
    } cases[] = {
        {"/var/tmp", boost::none, "/var/tmp/" + program() + "_dbg_" + pid() + ".log"},
        {"/var/tmp/", boost::none, "/var/tmp/" + program() + "_dbg_" + pid() + ".log"},
        {"/odd$$dir", boost::none, "/odd$$dir/" + program() + "_dbg_" + pid() + ".log"},
        {"", boost::none, program() + "_dbg_" + pid() + ".log"},
        {"/ignored", std::string("rel/$0-$$.log"), "rel/" + program() + "-" + pid() + ".log"},
        {"/ignored", std::string("a%N%Y$x$.log"), "a%N%Y$x$.log"},
        {"/ignored", std::string("$$$0"), pid() + program()},
        {"/ignored", std::string("$$$"), pid() + "$"},
        {"/ignored", std::string(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_log_file_pattern(c.directory, c.name), c.expected) << c.directory;
}

TEST(LogFileNames, EveryUOfANameGetsTheSameRandomPart)
{
    const std::string first  = expand_log_file_pattern("", std::string("x-$u-$u.log"));
    const std::string second = expand_log_file_pattern("", std::string("x-$u-$u.log"));
    // The back reference `\1` makes the second random part equal the first within one name; four
    // groups of four hexadecimal digits make up the part.
    const std::regex shape("x-([0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})-\\1\\.log");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_TRUE(std::regex_match(second, shape)) << second;
    EXPECT_NE(first, second) << "each file gets a new random part";
}

// Members go in the reverse order of their declaration, so the folder is removed before the
// administrator goes. The destructor's body runs ahead of both and sets the empty destination
// while the folder still exists.
class LogFiles : public ::testing::Test {
protected:
    ~LogFiles() override { admin->set_destination(diagnostic, ""); }

    // The last registration is the one that the latest `set_destination` made. Call this only
    // after a destination was set, and call it again after each new one rather than keeping the
    // reference.
    const log::internal::sink_registration& file_registration()
    {
        return admin->find_domain(diagnostic)->registrations().back();
    }

    boost::shared_ptr<log::internal::windows::admin_impl> admin =
        log::internal::windows::make_administrator_without_environment();
    zrfl_test::temporary_folder folder;
};

TEST_F(LogFiles, TheDefaultFileGoesToTheLogDirectoryOrTheTemporaryDirectory)
{
    const std::string name = program() + "_dbg_" + pid() + ".log";
    {
        scoped_environment directory("VELDAR_LOG_DIR", folder.path().c_str());
        EXPECT_EQ(admin->resolve_log_file_path(boost::none), folder.file(name));
        EXPECT_EQ(admin->resolve_log_file_path(std::string("given.log")), "given.log");
    }
    {
        // Empty and unset differ: an empty value gives the bare name, relative to the working
        // directory, while an unset variable falls back to the temporary directory.
        scoped_environment empty("VELDAR_LOG_DIR", "");
        EXPECT_EQ(admin->resolve_log_file_path(boost::none), name) << "an empty value counts as set";
    }
    scoped_environment unset("VELDAR_LOG_DIR", nullptr);
    EXPECT_EQ(admin->resolve_log_file_path(boost::none),
              (boost::filesystem::temp_directory_path() / name).generic_string());
}

TEST_F(LogFiles, AFileInAMissingDirectoryIsReportedOnceAndFailsItsRegistration)
{
    scoped_environment directory("VELDAR_LOG_DIR", folder.file("missing").c_str());
    ::testing::internal::CaptureStderr();
    // The capture starts before this call because the feeding thread may open the file, and report
    // the failure, at any moment from here on. The flush lets it finish before the captured text
    // is read.
    admin->set_destination(diagnostic, "file");
    zrfl_test::log_to_domain(diagnostic, "lost");
    admin->flush();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(file_registration().failed());
    // One end of line means one report, although a record was logged besides the failed open. The
    // file name after the folder varies with the process, so only the start of the line is
    // compared.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_THAT(reported, ::testing::StartsWith("foundation::core::log: cannot open the log file " +
                                                folder.file("missing") + "/"));
    EXPECT_FALSE(boost::filesystem::exists(folder.file("missing")));
}

TEST_F(LogFiles, AFileIsPrivateAndAPlantedLinkIsNeverFollowed)
{
    const std::string victim = folder.file("victim");
    const std::string link   = folder.file("planted.log");
    {
        std::ofstream(victim) << "keep";
    }
    // The link leads to a file that the process may write, so only a refusal to follow links keeps
    // "keep" in place; an open that followed it would truncate the victim.
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ::testing::internal::CaptureStderr();
    admin->set_destination(diagnostic, "file=" + link);
    admin->flush();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(file_registration().failed());
    EXPECT_EQ(zrfl_test::read_file(victim), "keep");

    const std::string path = folder.file("own.log");
    // The same domain gets a new destination after the failed one, and the failure does not stick
    // to it.
    admin->set_destination(diagnostic, "file=" + path);
    zrfl_test::log_to_domain(diagnostic, "x");
    admin->flush();
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits:
    // read and write for the owner and nothing else.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(file_registration().failed());
}

TEST(LogFileWrites, AFailedWriteReopensTheFileForAppending)
{
    zrfl_test::temporary_folder folder;
    const std::string path = folder.file("b.log");
    {
        std::ofstream(path) << "old\n";
    }
    log::internal::log_file_backend backend(path);
    // The backend writes the text it is handed, so an empty record view will do here.
    const boost::log::record_view no_record;
    backend.consume(no_record, "first");
    EXPECT_EQ(zrfl_test::read_file(path), "first\n") << "the first open truncates";

    // A file-size limit at the current size makes the next write fail.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises this signal, whose default action ends the process. Once it is
    // ignored, the write fails with an error instead, which the backend turns into the exception.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited           = saved;
    // "first" and its end of line take 6 bytes, so not one byte of "lost" fits and no torn line is
    // left in the file.
    limited.rlim_cur         = 6;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(backend.consume(no_record, "lost"), std::system_error);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, saved_handler);

    backend.consume(no_record, "second");
    EXPECT_EQ(zrfl_test::read_file(path), "first\nsecond\n") << "reopened for appending, not truncated";

    // This device can be opened, but each write to it fails as on a full disk.
    log::internal::log_file_backend full("/dev/full");
    EXPECT_THROW(full.consume(no_record, "lost"), std::system_error);
    EXPECT_THROW(full.consume(no_record, "lost again"), std::system_error) << "every record tries again";
}

// Lines of `text` that end with `suffix`.
std::size_t count_lines_ending(const std::string& text, const std::string& suffix)
{
    std::size_t count = 0;
    std::istringstream lines(text);
    // `getline` removes the end of line, so suffixes are given without it. The length is checked
    // first because the subtraction would wrap around for a line shorter than the suffix, and
    // `compare` would then throw.
    for (std::string line; std::getline(lines, line);)
        count += line.size() >= suffix.size() &&
                 line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    return count;
}

// Two domains on one file, each with a sink of its own, and a new formatter (which sets the
// destination up again): every record stays.
TEST_F(LogFiles, DomainsOnOneFileKeepEveryRecord)
{
    const std::string path = folder.file("shared.log");
    {
        // Old content shows whether a truncation took place. It must happen once: a second one, by
        // the other domain's sink or by the sink set up again for the new formatter, would take
        // records with it.
        std::ofstream(path) << "from an earlier process\n";
    }
    admin->set_destination(diagnostic, "file=" + path);
    admin->set_destination("second", "file=" + path);
    const int records = 2000;
    // The lambda captures nothing; it may use `records` because that is a constant initialised
    // with a constant expression.
    std::thread other([] {
        for (int i = 0; i < records; ++i)
            zrfl_test::log_to_domain("second", "second record");
    });
    for (int i = 0; i < records; ++i)
        zrfl_test::log_to_domain(diagnostic, "first record");
    // Joined before the flush, so that the records of both threads are logged by the time the
    // flush starts.
    other.join();
    admin->flush();
    // Only the first domain gets the formatter. Its earlier records keep the default form, which
    // is why the count below looks for " test I " in front of them.
    admin->set_formatter(diagnostic, [](const boost::log::record_view& record,
                                        boost::log::basic_formatting_ostream<char>& stream) {
        stream << "custom " << *boost::log::extract<std::string>("Message", record);
    });
    zrfl_test::log_to_domain(diagnostic, "after the new formatter");
    admin->flush();
    // The fixture's destructor clears only the diagnostic domain, so the second one has to be
    // cleared here, before the file is read.
    admin->set_destination("second", "");
    admin->discard_domains();

    const std::string text = zrfl_test::read_file(path);
    EXPECT_EQ(count_lines_ending(text, " test I first record"), std::size_t(records));
    EXPECT_EQ(count_lines_ending(text, "second record"), std::size_t(records)) << text.substr(0, 300);
    EXPECT_EQ(count_lines_ending(text, "custom after the new formatter"), 1u);
    EXPECT_EQ(text.find("from an earlier process"), std::string::npos) << "the first open truncates";
}

// The process's write calls so far (every thread's), or -1 when the system does not say.
long long write_calls()
{
    // The system lists pairs of a name and a number here. Where the file does not exist or has no
    // such field, the loop ends without a match and the result is -1, on which the caller skips
    // its test.
    std::ifstream io("/proc/self/io");
    for (std::string field; io >> field;) {
        long long value = 0;
        io >> value;
        if (field == "syscw:")
            return value;
    }
    return -1;
}

// The feeding thread writes what it took at once: a thousand records that queued up while it was
// busy reach the file with a few writes, not one each.
TEST_F(LogFiles, RecordsQueuedTogetherAreWrittenWithFewWrites)
{
    const std::string path = folder.file("batched.log");
    // The formatter holds the feeding thread at the record "hold" until the test lets it go.
    struct gate {
        // Both flags are read and changed under the mutex: the feeding thread sets `held`, the
        // test sets `open`. The waits check the flag itself, so a notification sent before the
        // other side waits is not missed.
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, open = false;
    };
    // Shared with the formatter, which the domain may keep after the test's body has returned; a
    // gate on the stack would be gone by then.
    const auto state = std::make_shared<gate>();
    admin->set_formatter(diagnostic, [state](const boost::log::record_view& record,
                                             boost::log::basic_formatting_ostream<char>& stream) {
        const std::string message = *boost::log::extract<std::string>("Message", record);
        if (message == "hold") {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->held = true;
            state->changed.notify_all();
            // The limit lets the feeding thread go on by itself when the test stops early and
            // never opens the gate.
            state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->open; });
        }
        stream << message;
    });
    admin->set_destination(diagnostic, "file=" + path);
    // The file is opened and the first record written before the count starts, so `before` already
    // contains those calls.
    zrfl_test::log_to_domain(diagnostic, "opens the file");
    admin->flush();
    const long long before = write_calls();
    if (before < 0)
        GTEST_SKIP() << "no count of write calls here";
    zrfl_test::log_to_domain(diagnostic, "hold");
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // The records may be logged only once the feeding thread is known to be stuck in the
        // formatter. Otherwise it could take and write some of them one at a time as they arrive.
        ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->held; }));
    }
    const int records = 1000;
    for (int i = 0; i < records; ++i)
        zrfl_test::log_to_domain(diagnostic, "batched record");
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->open = true;
    }
    state->changed.notify_all();
    admin->flush();
    const long long writes = write_calls() - before;
    EXPECT_EQ(count_lines_ending(zrfl_test::read_file(path), "batched record"), std::size_t(records));
    // The count covers every thread of the process, hence a bound and not an exact number. With
    // one write for each record it would be at least 1000.
    EXPECT_LT(writes, 10);
}

// Works on a backend of its own with neither an administrator nor a feeding thread. The order of
// the members matters: the path needs the folder and the backend needs the path. On the way out
// the backend goes first, so records it still holds are written while the folder exists.
class LogFileBackend : public ::testing::Test {
protected:
    void write(const std::string& text) { backend_->consume(no_record_, text); }

    // Standard error into a pipe while it lives (a file would be held to the file-size limit too).
    class captured_stderr {
    public:
        captured_stderr()
        {
            ::fflush(stderr);
            // Keeps the real standard error under another number, so that `take` can put it back.
            // A negative `saved_` marks that there is nothing to restore.
            saved_ = ::dup(2);
            // Without blocking, a read from the empty pipe returns at once instead of waiting for
            // more, and a writer that fills the pipe gets an error instead of hanging the test.
            // The copy made as descriptor 2 does not inherit the close-on-exec flag.
            if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0)
                ::dup2(pipe_[1], 2);
        }
        ~captured_stderr() { take(); }
        // What was written so far; standard error is restored.
        std::string take()
        {
            if (saved_ < 0)
                return text_;
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
            ::close(pipe_[1]);
            char buffer[4096];
            // Both write ends are closed by now, the one at descriptor 2 through the restore, so
            // the loop reads what is left in the pipe and then meets its end.
            for (ssize_t got; (got = ::read(pipe_[0], buffer, sizeof buffer)) > 0;)
                text_.append(buffer, static_cast<std::size_t>(got));
            ::close(pipe_[0]);
            return text_;
        }

    private:
        int saved_   = -1;
        int pipe_[2] = {-1, -1};
        std::string text_;
    };

    zrfl_test::temporary_folder folder_;
    const std::string path_ = folder_.file("b.log");
    std::unique_ptr<log::internal::log_file_backend> backend_ =
        std::make_unique<log::internal::log_file_backend>(path_);
    boost::log::record_view no_record_;
};

TEST_F(LogFileBackend, OnlyTheFirstOpenInTheProcessTruncates)
{
    {
        std::ofstream(path_) << "old\n";
    }
    write("a");
    log::internal::log_file_backend again(path_);
    again.consume(no_record_, "b");
    ASSERT_EQ(::symlink(folder_.path().c_str(), folder_.file("alias").c_str()), 0);
    // Reaches the same file by a different path. The backend must recognise the file itself and
    // not the text of its name, or it would truncate the records "a" and "b".
    log::internal::log_file_backend through_alias(folder_.file("alias/b.log"));
    through_alias.consume(no_record_, "c");
    write("d");
    EXPECT_EQ(zrfl_test::read_file(path_), "a\nb\nc\nd\n");
    const pid_t child = ::fork(); // a plain fork: a death test may run in a new process instead
    if (child == 0) {
        log::internal::log_file_backend in_child(path_);
        in_child.consume(no_record_, "from a child");
        // Ends at once, so the child runs neither the rest of the test program nor its exit
        // handlers.
        std::_Exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(zrfl_test::read_file(path_), "a\nb\nc\nd\nfrom a child\n") << "a forked child knows the file";

    // Cut from outside (copy-and-truncate rotation): the next record goes to the new end.
    ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
    // This backend's last record, "d", ended at byte 8. A write at a remembered position would put
    // eight NUL bytes in front of "e".
    write("e");
    EXPECT_EQ(zrfl_test::read_file(path_), "e\n") << "no hole of NUL bytes";
}

TEST_F(LogFileBackend, AFullDiskEndsTheTornLineAndReportsTheLostRecords)
{
    write("first");
    captured_stderr during;
    {
        // Six bytes are taken by "first" and its end of line, so three bytes of "second" fit.
        // Nothing of the next two does, yet each of them throws as well.
        const zrfl_test::file_size_limit full(9);
        EXPECT_THROW(write("second"), std::system_error) << "only \"sec\" fits";
        EXPECT_THROW(write("third"), std::system_error);
        EXPECT_THROW(write("fourth"), std::system_error);
    }
    // Three writes failed but only the first is reported. The others are counted, and the count
    // comes out with the first write that succeeds.
    EXPECT_EQ(during.take(),
              "foundation::core::log: cannot write the log file " + path_ + ": File too large\n");
    captured_stderr after;
    write("fifth");
    write("sixth");
    EXPECT_EQ(after.take(),
              "foundation::core::log: 3 records were not written to the log file " + path_ + "\n");
    // "fifth" starts on a line of its own because the torn "sec" is ended first. The torn record
    // still counts as lost, which makes three.
    EXPECT_EQ(zrfl_test::read_file(path_), "first\nsec\nfifth\nsixth\n");

    captured_stderr at_the_end;
    {
        // The limit equals the current size of 22 bytes, so no part of "lost" is written and the
        // file still ends with a whole line.
        const zrfl_test::file_size_limit full(std::string("first\nsec\nfifth\nsixth\n").size());
        EXPECT_THROW(write("lost"), std::system_error);
    }
    // No later write succeeds here, so it is the destructor that reports the count. The backend
    // has to go before `at_the_end` is taken.
    backend_.reset();
    EXPECT_EQ(at_the_end.take(),
              "foundation::core::log: cannot write the log file " + path_ +
                  ": File too large\nfoundation::core::log: 1 record was not written to the "
                  "log file " +
                  path_ + "\n")
        << "a stretch still failing at the end is reported too";
}

// Held records reach the file together at write_held; a batch cut short by a full disk counts
// every record not wholly written, and the next batch starts on a new line.
TEST_F(LogFileBackend, HeldRecordsAreWrittenTogetherAndAShortBatchCountsItsLostRecords)
{
    // From here on `write` only adds to a buffer, for the rest of the test. A failure therefore
    // shows up in `write_held` and not in the `write` that handed over the record.
    backend_->hold_records();
    write("one");
    write("two");
    EXPECT_FALSE(boost::filesystem::exists(path_)) << "nothing is opened before the batch is written";
    backend_->write_held();
    EXPECT_EQ(zrfl_test::read_file(path_), "one\ntwo\n");
    backend_->write_held(); // nothing held: nothing written, no failure

    write("three");
    write("four");
    write("five");
    captured_stderr during;
    {
        // Room for 16 bytes: "one" and "two" with their ends of line take 8, "three" takes 6 and
        // "fo" the last 2. Of the batch "three" is complete, "four" is torn and "five" is missing,
        // so two records are lost.
        const zrfl_test::file_size_limit full(std::string("one\ntwo\nthree\nfo").size());
        EXPECT_THROW(backend_->write_held(), std::system_error);
    }
    EXPECT_EQ(during.take(),
              "foundation::core::log: cannot write the log file " + path_ + ": File too large\n");
    captured_stderr after;
    write("six");
    // The backend still holds records, so a flush is needed for "six" to reach the file and for
    // the lost records to be reported.
    backend_->flush();
    EXPECT_EQ(after.take(),
              "foundation::core::log: 2 records were not written to the log file " + path_ + "\n");
    EXPECT_EQ(zrfl_test::read_file(path_), "one\ntwo\nthree\nfo\nsix\n");

    const std::string big(1000, 'x');
    // Counts what is handed over, 1001 bytes for each record with its end of line, until the sum
    // exceeds the limit. Neither `write_held` nor `flush` is called, so what the file then
    // contains was written by the full buffer alone.
    for (std::size_t written = 0; written <= log::internal::log_file_backend::hold_limit;
         written += big.size() + 1)
        write(big);
    EXPECT_GT(zrfl_test::read_file(path_).size(), log::internal::log_file_backend::hold_limit)
        << "a full buffer is written without waiting for the end of its batch";
    write("last");
    backend_.reset();
    EXPECT_THAT(zrfl_test::read_file(path_), ::testing::EndsWith("x\nlast\n"))
        << "held records are written at the end";
}

TEST_F(LogFileBackend, ADeletedFileIsOpenedAnew)
{
    write("a");
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After the unlink an open descriptor would still accept the record, into a file without a
    // name. Finding "b" alone at the path shows that a new file was made there.
    write("b");
    EXPECT_EQ(zrfl_test::read_file(path_), "b\n");

    // Without its folder the open fails and says so; once the folder is back, so is the file.
    boost::filesystem::remove_all(folder_.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(write("lost"), std::system_error);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::StartsWith("foundation::core::log: cannot open the log file " + path_));
    boost::filesystem::create_directories(folder_.path());
    ::testing::internal::CaptureStderr();
    // The same backend goes on after the failed open, without being set up again. The capture only
    // keeps its messages out of the test's output.
    write("c");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(zrfl_test::read_file(path_), "c\n");
}

// A FIFO at the name would hold the feeding thread in open (in a child with a time limit, so that
// the wait fails the test instead of holding it); another user's file is refused too.
TEST_F(LogFileBackend, APlantedFileIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0);
    // Opening a FIFO for writing normally waits until someone opens it for reading, and nobody
    // does here. If the backend waited, the alarm would end the child by a signal, which does not
    // match an exit with 0.
    EXPECT_EXIT(
        {
            ::alarm(10);
            try {
                write("x");
            } catch (const std::system_error&) {
                // Only the exception leads to status 0; a write that returns normally reaches the
                // exit with 1 below. Since all this runs in the child, the parent's `backend_` has
                // not tried to open anything yet.
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "cannot open the log file .*: another kind of file");
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can plant a file of another user";
    {
        std::ofstream(path_) << "theirs\n";
    }
    // Everybody may write the file, so its permissions are no reason to refuse it; what differs is
    // the owner set by the next call.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(write("ours"), std::system_error);
    ::testing::internal::GetCapturedStderr();
    // The file is neither truncated nor appended to, so the refusal comes before anything in it is
    // changed.
    EXPECT_EQ(zrfl_test::read_file(path_), "theirs\n");
}

} // namespace
