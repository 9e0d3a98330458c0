// The leak dump's file stream and its blocks, without a session: runs everywhere, under the
// sanitizers too.
#include "fl/mem/leak_debug_dump.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "fl/mem/leaks_observer.hpp"
#include "zrpal/windows.hpp"

namespace {

namespace detail = foundation::core::mem::detail;
using foundation::core::mem::leaks::callsite_trace;

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The symbolic manipulator goes onto the stream before the trace is formatted, so the text carries
// function names. The tests build their expected dumps from this text because names and addresses
// differ between builds.
std::string symbolic_text(const callsite_trace& trace)
{
    std::ostringstream out;
    out << foundation::core::diag::symbolic;
    trace.format(out, nullptr);
    return out.str();
}

// What the code under test writes to std::cerr while one lives.
class cerr_capture {
public:
    // Members are initialized in declaration order, so text_ already has its buffer when this line
    // hands it to std::cerr. rdbuf returns the buffer it replaced, which the destructor puts back
    // before text_ is destroyed; otherwise std::cerr would keep a dangling pointer.
    cerr_capture() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~cerr_capture() { std::cerr.rdbuf(saved_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

class LeakDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place; the finished name is copied
        // into directory_ afterwards.
        char name[] = "/tmp/zrfl-leak-dump-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        directory_ = name;
    }
    // The file goes first, since rmdir removes only an empty directory. A test that created no
    // file just makes unlink fail, and that result is ignored.
    void TearDown() override
    {
        ::unlink(file().c_str());
        ::rmdir(directory_.c_str());
    }
    std::string file() const { return directory_ + "/dump.txt"; }

    std::string directory_;
};

// Traces of functions of this program, so that the symbolic lines have names.
std::vector<callsite_trace> some_traces()
{
    const void* frames[] = {reinterpret_cast<const void*>(&some_traces),
                            reinterpret_cast<const void*>(&file_text),
                            reinterpret_cast<const void*>(&symbolic_text)};
    // The ranges are half open: the first trace holds all three frames, the second only file_text,
    // the third only symbolic_text.
    return {callsite_trace(frames, frames + 3), callsite_trace(frames + 1, frames + 2),
            callsite_trace(frames + 2, frames + 3)};
}

TEST_F(LeakDump, BlocksAreSeparatedByTwoEmptyLinesAndTheFileEndsWithOne)
{
    const std::vector<callsite_trace> traces = some_traces();
    const cerr_capture err;
    {
        // The inner scope destroys the stream, which closes the file, before file_text reads it
        // back.
        detail::MLeaksDumpStream dump(file().c_str());
        ASSERT_TRUE(dump.is_open());
        for (std::size_t i = 0; i < traces.size(); ++i)
            detail::write_dump_block(dump, i, traces[i]);
    }
    // Read this as header, trace and one newline per block, with one more newline in front of each
    // block after index 0.
    EXPECT_EQ(file_text(file()), "MLEAKS CALLSITE 0\n" + symbolic_text(traces[0]) +
                                     "\n\nMLEAKS CALLSITE 1\n" + symbolic_text(traces[1]) +
                                     "\n\nMLEAKS CALLSITE 2\n" + symbolic_text(traces[2]) + "\n");
    // Both sides of the comparison above come from trace.format, so they would agree even without
    // names; this checks that a name is really there.
    EXPECT_NE(symbolic_text(traces[0]).find("some_traces"), std::string::npos) << symbolic_text(traces[0]);
}

TEST_F(LeakDump, ALongDumpArrivesWholeAndAnExistingFileIsEmptiedFirst)
{
    {
        // The temporary stream closes at the semicolon, so the 100000 old bytes are in the file
        // before the dump opens it.
        std::ofstream(file()) << std::string(100000, 'x');
    }
    const std::vector<callsite_trace> traces = some_traces();
    std::ostringstream expected;
    const cerr_capture err;
    {
        detail::MLeaksDumpStream dump(file().c_str());
        for (std::size_t i = 0; i < 3000; ++i) {
            // The same function writes to the dump and to a string stream, so the comparison tests
            // the file stream and not the block layout. The index keeps rising while the traces
            // repeat: block 2999 uses trace 2999 % 3 = 2.
            detail::write_dump_block(dump, i, traces[i % traces.size()]);
            detail::write_dump_block(expected, i, traces[i % traces.size()]);
        }
        dump << std::string(20000, 'y'); // longer than the stream's buffer
        expected << std::string(20000, 'y');
    }
    EXPECT_EQ(file_text(file()), expected.str());
}

TEST_F(LeakDump, OpeningAndClosingAreReportedOnStandardError)
{
    const cerr_capture err;
    {
        detail::MLeaksDumpStream dump(file().c_str());
        EXPECT_EQ(dump.file_name(), file());
        EXPECT_EQ(err.text(), "Dumping MLEAKS " + file() + "\n");
    }
    EXPECT_EQ(err.text(), "Dumping MLEAKS " + file() + "\nDumping MLEAKS. Closed " + file() + "\n");
}

TEST_F(LeakDump, AFileThatCannotBeOpenedIsReportedWithItsErrorNumber)
{
    struct failing_case {
        std::string name;
        DWORD error;
    };
    const failing_case cases[] = {
        {directory_ + "/missing/dump.txt", ERROR_FILE_NOT_FOUND},
        {directory_, EISDIR}, // as the C library's open says of a directory
    };
    for (const failing_case& c : cases) {
        const cerr_capture err;
        {
            detail::MLeaksDumpStream dump(c.name.c_str());
            EXPECT_FALSE(dump.is_open()) << c.name;
            // Writing to a stream that did not open must be harmless. The exact comparison below
            // also shows that no closing line is printed for a file that was never open.
            dump << "lost";
        }
        EXPECT_EQ(err.text(), "Failed openning " + c.name + "; errno=" + std::to_string(c.error) + "\n");
    }
}

TEST_F(LeakDump, WithoutTheVariableNothingIsOpenedOrReported)
{
    ::unsetenv("VELDAR_MLEAKS_DUMP_FILE");
    const cerr_capture err;
    {
        // The default constructor takes its file name from the environment variable, and a null
        // name counts as no name. The variable is removed first in case the test program inherited
        // one.
        detail::MLeaksDumpStream dump;
        EXPECT_FALSE(dump.is_open());
        detail::MLeaksDumpStream none(nullptr);
        EXPECT_FALSE(none.is_open());
    }
    EXPECT_EQ(err.text(), "");

    ::setenv("VELDAR_MLEAKS_DUMP_FILE", file().c_str(), 1);
    {
        detail::MLeaksDumpStream dump;
        EXPECT_TRUE(dump.is_open());
        EXPECT_EQ(dump.file_name(), file());
    }
    ::unsetenv("VELDAR_MLEAKS_DUMP_FILE");
    EXPECT_NE(err.text().find("Dumping MLEAKS " + file()), std::string::npos);
}

TEST_F(LeakDump, TheFileIsOpenedCloseOnExec)
{
    const cerr_capture err;
    detail::MLeaksDumpStream dump(file().c_str());
    ASSERT_TRUE(dump.is_open());
    bool found = false;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[PATH_MAX]  = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink adds no terminator, so the array is zeroed and its last byte held back. Closed
        // descriptors give -1 and are skipped.
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 || file() != target)
            continue;
        found = true;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        std::string line;
        while (std::getline(info, line))
            if (line.rfind("flags:", 0) == 0) {
                // The kernel prints the flags in octal, hence base 8; stoul skips the blank after
                // the colon. On x86 Linux, 02100001 contains O_CLOEXEC, 02000000.
                EXPECT_NE(std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC, 0u) << line;
            }
    }
    // Without this the test would pass when no descriptor matched and no flags were looked at.
    EXPECT_TRUE(found);
}

TEST_F(LeakDump, AFailedWriteShowsInTheStreamsState)
{
    const cerr_capture err;
    detail::MLeaksDumpStream dump("/dev/full");
    ASSERT_TRUE(dump.is_open());
    // /dev/full opens normally but refuses every write with ENOSPC. The bytes may still be
    // buffered here, so the state is checked after an explicit close, while the stream object
    // still exists.
    dump << std::string(100, 'z');
    dump.close();
    EXPECT_TRUE(dump.fail());
}

} // namespace
