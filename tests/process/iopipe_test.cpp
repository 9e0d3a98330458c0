// Anonymous pipes as iostreams, their devices and descriptors, through the exported interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/system/system_error.hpp>

#include "fl/process/iopipe.hpp"
#include "sanitizers.hpp"

namespace {

using foundation::core::process::const_iopipe_device;
using foundation::core::process::iopipe;
using foundation::core::process::iopipe_descriptor;
using foundation::core::process::iopipe_device;
using foundation::core::process::iopipe_error;
using foundation::core::process::iopipe_handles;
using foundation::core::process::iopipe_read_error;
using foundation::core::process::iopipe_write_error;
using descriptor_impl = foundation::core::process::sysdep::windows::iopipe_descriptor_impl;

// The two end bits combine in the mode given to descriptor(), so 3 asks for both ends. The third
// constant goes to the constructors instead: a device made with 0 reports text_mode() in its
// descriptors, one made with this bit does not.
constexpr int read_end  = 1;
constexpr int write_end = 2;
constexpr int binary    = 0x20;

// What every pipe error's text ends with.
const std::string stream_error = ": " + std::make_error_code(std::io_errc::stream).message();

// A handle's value is its descriptor plus one, which keeps descriptor 0 apart from the null
// handle: handle 4 is descriptor 3, and null gives -1, which is_open() reports as closed.
int fd_of(void* handle)
{
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle)) - 1;
}

// Asks for the descriptor's flags, which changes nothing and fails for a number that is not open.
// The kernel hands out freed numbers again, so ask before anything else is opened.
bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// The handle as a descriptor text writes it: in decimal, and the handle's value rather than the
// file descriptor, so descriptor 3 gives "4".
std::string text_of(void* handle)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

// Reads until a read returns 0, which happens only once no write end is open. Callers close the
// write end first; otherwise this waits forever.
std::string read_all(const iopipe_device& device)
{
    std::string data;
    char buffer[4096];
    for (std::streamsize n; (n = device.read(buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<std::size_t>(n));
    return data;
}

// The message of `call`'s exception of type E, or "no exception".
template <class E, class Call>
std::string message_of(Call call)
{
    // Only E and types derived from it are caught. Any other exception leaves this function and
    // fails the test, so the chosen E is part of what is checked.
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "no exception";
}

TEST(IopipeDescriptor, TheTextFormRoundTrips)
{
    // The rows need handles of a live pipe, because parsing refuses a number that is not an open
    // pipe or socket. The device therefore has to outlive the loop.
    const iopipe_device device(0); // text mode
    // The carried byte is written as a signed number, so the rows use -128 and 127, the two limits
    // of a signed char.
    const struct {
        descriptor_impl impl;
        std::string text;
    } table[] = {
        {descriptor_impl(), "0 0 0 0 0 0"},
        {descriptor_impl(device.handles(), true, true, -128, true),
         text_of(device.handles().read_handle()) + " " + text_of(device.handles().write_handle()) +
             " 1 1 -128 1"},
        {descriptor_impl(iopipe_handles(nullptr, device.handles().write_handle()), false, true, 127, false),
         "0 " + text_of(device.handles().write_handle()) + " 0 1 127 0"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        const iopipe_descriptor original(boost::make_shared<const descriptor_impl>(row.impl));
        EXPECT_EQ(std::string(original), row.text);
        // The parsed descriptor dies at the end of each round, yet the third row parses the same
        // write handle as the second. That works only because a descriptor does not close the
        // handles it names.
        const iopipe_descriptor parsed{std::string(original)};
        EXPECT_EQ(parsed.impl().handles().read_handle(), row.impl.handles().read_handle());
        EXPECT_EQ(parsed.impl().handles().write_handle(), row.impl.handles().write_handle());
        EXPECT_EQ(parsed.impl().text_mode(), row.impl.text_mode());
        EXPECT_EQ(parsed.impl().has_carry(), row.impl.has_carry());
        EXPECT_EQ(parsed.impl().carry_char(), row.impl.carry_char());
        EXPECT_EQ(parsed.impl().overlapped(), row.impl.overlapped());
    }
    EXPECT_EQ(std::string(iopipe_descriptor()), "0 0 0 0 0 0");
    // The two handles are required, the four fields after them are not: the next test shows "3"
    // alone being refused.
    EXPECT_EQ(std::string(iopipe_descriptor("0 0")), "0 0 0 0 0 0") << "missing flags read as 0";
    EXPECT_EQ(std::string(iopipe_descriptor(" 0 0 1 0 -3 1 ")), "0 0 1 0 -3 1") << "outer blanks";
}

TEST(IopipeDescriptor, MalformedTextIsRefused)
{
    const iopipe_device device;
    const std::string pipe_end = text_of(device.handles().read_handle());
    // Two numbers that are well formed but unusable: one open on something that is neither pipe
    // nor socket, and one that was valid a moment ago. Nothing is opened after the close, so the
    // second number stays free through the loop.
    const int file             = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int closed           = ::dup(file);
    ::close(closed);
    // The error for a handle that cannot be read as a number at all: missing, signed, or followed
    // by a letter. 18446744073709551616 is 2^64, one more than 64 bits hold, so it lands here,
    // while 99999999999 fits and fails only the later check for an open pipe.
    const std::string bad_stream = "parse_file_handle: bad stream";
    const struct {
        std::string text;
        std::string message; // "" for the numeric-conversion errors
    } table[] = {
        {"", bad_stream},
        {"3", bad_stream},
        {"3 x", bad_stream},
        {"3x 4", bad_stream},
        {"-3 4", bad_stream},
        {"+3 4", bad_stream},
        {"3 -4", bad_stream},
        {"18446744073709551616 0", bad_stream},
        {"0 0 2", "parse_iopipe_descriptor: malformed field"},
        {"0 0 x", "parse_iopipe_descriptor: malformed field"},
        {"0 0 1 1 5 x", "parse_iopipe_descriptor: malformed field"},
        {"0 0 1 0 0 0 0", "parse_iopipe_descriptor: text after the last field"},
        {"0 0 1 0 0 0x", "parse_iopipe_descriptor: text after the last field"},
        {text_of(reinterpret_cast<void*>(static_cast<std::uintptr_t>(file) + 1)) + " 0",
         "parse_file_handle: " + std::to_string(file + 1) + " is not an open pipe or socket"},
        {"0 " + std::to_string(closed + 1),
         "parse_file_handle: " + std::to_string(closed + 1) + " is not an open pipe or socket"},
        {"0 99999999999", "parse_file_handle: 99999999999 is not an open pipe or socket"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(message_of<std::runtime_error>([&] { iopipe_descriptor{row.text}; }), row.message);
    }
    // The same form of text with a real pipe end is accepted, so the refusals above come from what
    // the number refers to.
    EXPECT_NO_THROW(iopipe_descriptor(pipe_end + " 0"));
    // 128 and -129 are the first values outside a signed char on either side. Boost's conversion
    // errors derive from std::bad_cast, not std::runtime_error, so they are checked apart from the
    // table.
    EXPECT_THROW(iopipe_descriptor("0 0 1 1 128"), boost::numeric::positive_overflow);
    EXPECT_THROW(iopipe_descriptor("0 0 1 1 200"), boost::numeric::positive_overflow);
    EXPECT_THROW(iopipe_descriptor("0 0 1 1 -129"), boost::numeric::negative_overflow);
    // A null C string raises a std::logic_error type, which message_of<std::runtime_error> would
    // let through.
    EXPECT_THROW(iopipe_descriptor(static_cast<const char*>(nullptr)), std::invalid_argument);
    ::close(file);
}

TEST(IopipeDescriptor, CarriesOnlyTheOpenEndsTheModeAsks)
{
    const iopipe_device device(binary);
    const iopipe_handles handles = device.handles();
    // The mode is read as bits: each end is included only if its bit is set, an unrelated bit such
    // as 0x100 changes nothing, and 0 yields two null handles.
    EXPECT_EQ(device.descriptor(read_end).impl().handles().read_handle(), handles.read_handle());
    EXPECT_EQ(device.descriptor(read_end).impl().handles().write_handle(), nullptr);
    EXPECT_EQ(device.descriptor(write_end | 0x100).impl().handles().write_handle(), handles.write_handle());
    EXPECT_EQ(device.descriptor(0).impl().handles().read_handle(), nullptr);
    EXPECT_FALSE(device.descriptor(3).impl().text_mode());
    EXPECT_TRUE(iopipe_device(0).descriptor(3).impl().text_mode());

    // From here the read end is closed, so asking for both ends yields the write end alone. Asking
    // for a closed end is no error; its handle is simply null.
    device.close_for_read();
    const iopipe_descriptor both = device.descriptor(read_end | write_end);
    EXPECT_EQ(both.impl().handles().read_handle(), nullptr);
    EXPECT_EQ(both.impl().handles().write_handle(), handles.write_handle());
    EXPECT_EQ(device.handles().read_handle(), nullptr) << "a closed end never shows its old handle";
}

TEST(IopipeDevice, AdoptsTheEndsOfADescriptorText)
{
    const iopipe_device source(binary);
    const int read_fd            = fd_of(source.handles().read_handle());
    const std::string text       = std::string(source.descriptor(read_end | write_end));
    // The text and the handles must be taken before the release, since a released end reads as
    // null afterwards.
    const iopipe_handles handles = source.handles();
    // Releasing gives up ownership without closing. Without it, two devices would each close the
    // same descriptors, the second close possibly hitting a number already reused.
    source.release_read_handle();
    source.release_write_handle();
    {
        const iopipe_device adopted{iopipe_descriptor(text)};
        EXPECT_TRUE(adopted.is_open_for_read() && adopted.is_open_for_write());
        EXPECT_EQ(adopted.handles().read_handle(), handles.read_handle());
        adopted.write("hi", 2);
        // With the only write end closed, read_all() meets the end of the data instead of waiting.
        adopted.close_for_write();
        EXPECT_EQ(read_all(adopted), "hi");
    }
    EXPECT_FALSE(is_open(read_fd)) << "the adopting device owned the ends";
}

TEST(IopipeDevice, ReadsAndWritesWhatIsWrittenInBothModes)
{
    for (int mode : {0, binary}) {
        SCOPED_TRACE(mode);
        const iopipe_device device(mode);
        // Holds a "\r\n", a lone '\r' and two '\n' in a row, the sequences a text mode could
        // change. Eight bytes go in and the same eight must come out.
        const std::string data = "a\r\nb\rc\n\n";
        EXPECT_EQ(device.write(data.data(), static_cast<std::streamsize>(data.size())),
                  static_cast<std::streamsize>(data.size()));
        EXPECT_EQ(device.write("", 0), 0);
        device.close_for_write();
        EXPECT_EQ(read_all(device), data) << "line ends are never translated here";
        char byte = 0;
        EXPECT_EQ(device.read(&byte, 1), 0) << "the end of the data";
        // A count of 0 also returns 0, so a caller can take 0 for the end of the data only if it
        // asked for at least one byte.
        EXPECT_EQ(device.read(&byte, 0), 0);
    }
}

TEST(IopipeDevice, OneByteReadsDeliverEachByteInOrder)
{
    const iopipe_device device(binary);
    device.write("ab", 2);
    device.close_for_write();
    char byte = 0;
    EXPECT_EQ(device.read(&byte, 1), 1);
    EXPECT_EQ(byte, 'a');
    // The one-byte read has already taken 'b' from the pipe and kept it. The descriptor must
    // report such a byte, because whoever adopts the pipe could no longer read it from there.
    // Checked before the next read, which hands it out.
    EXPECT_TRUE(device.descriptor(read_end).impl().has_carry());
    EXPECT_EQ(device.descriptor(read_end).impl().carry_char(), 'b');
    EXPECT_EQ(device.read(&byte, 1), 1);
    EXPECT_EQ(byte, 'b');
    EXPECT_EQ(device.read(&byte, 1), 0);
}

// A byte kept from a one-byte read is returned at once, without waiting for the peer, which may be
// waiting for an answer to it. In a child with an alarm, so that a wait fails instead of hanging.
TEST(IopipeDevice, AKeptByteIsReturnedWithoutWaitingForMore)
{
    // The threadsafe style runs the test program anew for the child instead of continuing in a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With 100 the caller has room for far more than the kept byte, and the read must still return
    // 1 at once. If it waited, the alarm's signal would end the child, which does not count as
    // exiting with code 0.
    for (std::streamsize second : {1, 100}) {
        SCOPED_TRACE(second);
        EXPECT_EXIT(
            {
                ::alarm(5);
                const iopipe_device device(binary);
                device.write("ab", 2); // the write end stays open: no end of the data either
                char buffer[100] = {};
                const bool first = device.read(buffer, 1) == 1 && buffer[0] == 'a';
                const bool kept  = device.read(buffer, second) == 1 && buffer[0] == 'b';
                std::_Exit(first && kept ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(IopipeDevice, ClosedAndReleasedEndsRefuseReadsAndWrites)
{
    const std::string read_closed  = "read called after close_for_read" + stream_error;
    const std::string write_closed = "write called after close_for_write" + stream_error;
    for (bool release : {false, true}) {
        SCOPED_TRACE(release);
        const iopipe_device device;
        // Copied while both ends are open, because the device shows null for them later and the
        // descriptors still have to be looked up.
        const iopipe_handles handles = device.handles();
        if (release) {
            device.release_read_handle();
            device.release_write_handle();
        } else {
            device.close_for_read();
            device.close_for_write();
            device.close_for_read(); // a second close does nothing
        }
        EXPECT_FALSE(device.is_open_for_read() || device.is_open_for_write());
        EXPECT_EQ(device.handles().read_handle(), nullptr);
        EXPECT_EQ(device.handles().write_handle(), nullptr);
        // The one difference between the two ways: a closed end's descriptor is gone, a released
        // one stays open and belongs to the caller.
        EXPECT_EQ(is_open(fd_of(handles.read_handle())), release);
        char byte = 0;
        EXPECT_EQ(message_of<iopipe_error>([&] { device.read(&byte, 1); }), read_closed);
        // Even a read of no bytes is refused, so the check for a closed end comes before the
        // shortcut for a count of 0.
        EXPECT_EQ(message_of<iopipe_error>([&] { device.read(&byte, 0); }), read_closed);
        EXPECT_EQ(message_of<iopipe_error>([&] { device.write("x", 1); }), write_closed);
        // Released ends are this test's to close; the device no longer does it.
        if (release) {
            ::close(fd_of(handles.read_handle()));
            ::close(fd_of(handles.write_handle()));
        }
    }
}

TEST(IopipeDevice, FailedReadsNameTheFailingCall)
{
    const iopipe_device pipe(binary);
    // The write end as a read handle: the read fails with a reason of its own.
    for (bool overlapped : {false, true}) {
        SCOPED_TRACE(overlapped);
        const iopipe_device wrong(iopipe_handles(pipe.handles().write_handle(), nullptr), overlapped, binary);
        char byte = 0;
        // The text is built from the failing call, the system's reason and the stream category's
        // message. The overlapped flag selects the read path and with it the call's name.
        EXPECT_EQ(message_of<iopipe_read_error>([&] { wrong.read(&byte, 1); }),
                  std::string(overlapped ? "AsyncReadFile" : "ReadFile") + ": Bad file descriptor" +
                      stream_error);
        // The handle is only borrowed from `pipe`. Without the release, the first round's device
        // would close it and the second round would test a closed descriptor.
        wrong.release_read_handle();
    }
}

TEST(IopipeDevice, OverlappedReadsCompleteAndEndAtTheEndOfTheData)
{
    const iopipe_device pipe(binary);
    // The reader takes the handle before `pipe` releases it, so exactly one device owns the read
    // end afterwards.
    const iopipe_device reader(iopipe_handles(pipe.handles().read_handle(), nullptr), true, binary);
    pipe.release_read_handle();
    pipe.write("xyz", 3);
    pipe.close_for_write();
    EXPECT_EQ(read_all(reader), "xyz");
}

// In a child: the process must outlive the write, whatever happens to SIGPIPE.
TEST(IopipeDevice, AWriteWithoutAReaderFailsAndTheProcessLives)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same failure is seen twice. Written straight to the device it throws; written through
    // the stream, the flush catches it and sets badbit. A child killed by SIGPIPE would not match
    // ExitedWithCode(0).
    EXPECT_EXIT(
        {
            iopipe pipe;
            pipe.close_for_read();
            const std::string message = message_of<iopipe_write_error>([&] { pipe.device().write("x", 1); });
            pipe << "y" << std::flush;
            std::_Exit(message == "WriteFile: Broken pipe" + stream_error && pipe.bad() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(IopipeDevice, CountsBeyond32BitsAreReadShortAndWrittenInPieces)
{
    // 4294967301, whose low 32 bits are just 5, so a count cut to 32 bits would show as a write of
    // 5 bytes below.
    constexpr std::streamsize beyond = (std::streamsize(1) << 32) + 5;
    const iopipe_device pipe(binary);
    pipe.write("abc", 3);
    std::vector<char> buffer(16);
    // The pipe holds three bytes, so three are stored, however large the count; the 16-byte buffer
    // relies on that.
    EXPECT_EQ(pipe.read(buffer.data(), beyond), 3);
    EXPECT_EQ(std::string(buffer.data(), 3), "abc");

    // More than 4 GiB to the null device, from untouched pages. Not under ThreadSanitizer, whose
    // write interceptor marks every byte of the range as read in its shadow memory.
    if (zrfl_test::under_thread_sanitizer)
        return;
    // Anonymous pages without reserved swap take address space but hardly any memory as long as
    // nobody touches them, and the null device does not read what it is given.
    void* const data = ::mmap(nullptr, static_cast<std::size_t>(beyond), PROT_READ,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(data, MAP_FAILED);
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Builds the handle as descriptor plus one, the reverse of fd_of(). The sink owns it from here
    // and closes the null device.
    const iopipe_device sink(
        iopipe_handles(nullptr, reinterpret_cast<void*>(static_cast<std::uintptr_t>(null_device) + 1)), false,
        binary);
    // Linux moves at most 2147479552 bytes in one write, so this takes at least three, and the
    // device must add them up to the full count.
    EXPECT_EQ(sink.write(static_cast<const char*>(data), beyond), beyond);
    ::munmap(data, static_cast<std::size_t>(beyond));
}

// In a child: with no descriptor left, making a pipe fails with the reason in the text. Not under
// the sanitizers, whose own checks need a pipe of their own to read memory.
TEST(IopipeDevice, APipeThatCannotBeMadeIsASystemErrorNamingCreatePipe)
{
    if (zrfl_test::under_any_sanitizer)
        GTEST_SKIP() << "the sanitizers' memory checks need free descriptors";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit of 0 stops new descriptors while open ones keep working. It is set in a child
    // because an unprivileged process cannot raise its hard limit again.
    EXPECT_EXIT(
        {
            rlimit none{};
            ::setrlimit(RLIMIT_NOFILE, &none);
            const std::string message = message_of<boost::system::system_error>([] { iopipe_device{}; });
            std::_Exit(message == "CreatePipe: Too many open files" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(IopipeDevice, CopiesShareOnePipeAndCompareByIt)
{
    const iopipe_device first;
    const iopipe_device copy(first);
    iopipe_device assigned(0);
    // Assigning lets go of the pipe `assigned` was made with and joins the one of `first`.
    assigned = first;
    const iopipe_device other;
    EXPECT_TRUE(first == copy && copy == assigned);
    EXPECT_FALSE(first != copy);
    EXPECT_FALSE(first < copy || copy < first);
    EXPECT_TRUE(first != other);
    // Exactly one of the two comparisons may hold. Which one is not fixed, so the test must not
    // rely on an order of creation.
    EXPECT_NE(first < other, other < first) << "two pipes are ordered one way";
    copy.close_for_read();
    EXPECT_FALSE(first.is_open_for_read()) << "one pipe, one state";
    const const_iopipe_device view = first;
    EXPECT_TRUE(view == first);
}

TEST(IopipeDevice, PrintsHandlesAsSixteenUpperCaseHexDigits)
{
    const iopipe_device device;
    // Made-up values that stand for descriptors 30 and 170. They are only printed, never read or
    // written.
    const iopipe_handles handles(reinterpret_cast<void*>(std::uintptr_t{0x1f}),
                                 reinterpret_cast<void*>(std::uintptr_t{0xab}));
    const iopipe_device fake(handles, false, binary);
    std::ostringstream out;
    // Both flags would change how a number is normally inserted; the output must show no "0x" and
    // the stream must keep its settings.
    out << std::showbase << std::hex;
    out << fake;
    EXPECT_EQ(out.str(), "pipe { source : 000000000000001F, sink : 00000000000000AB }");
    EXPECT_TRUE(out.flags() & std::ios_base::showbase) << "the stream's flags are kept";
    // Without these releases the destructor would close descriptors 30 and 170, whatever they
    // might be in this process.
    fake.release_read_handle();
    fake.release_write_handle();

    device.close_for_write();
    std::ostringstream closed;
    closed << device;
    // Sixteen digits and the terminating zero.
    char source[17];
    std::snprintf(
        source, sizeof source, "%016llX",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(device.handles().read_handle())));
    EXPECT_EQ(closed.str(), "pipe { source : " + std::string(source) + ", sink : 0000000000000000 }")
        << "a closed end prints as zero";
}

TEST(Iopipe, CarriesMoreThan64KiBEachWayWithAThreadOnEachEnd)
{
    iopipe up;
    iopipe down;
    // 300 KiB is more than a Linux pipe holds by default (64 KiB), so a write without a concurrent
    // reader would block. Adding i / 4096 makes the 75 blocks of 4 KiB differ; i * 7 alone repeats
    // every 256 bytes and would hide a lost or swapped block.
    std::string sent(300 * 1024, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    // The thread holds copies of the devices, which share the pipes with the streams `up` and
    // `down`.
    std::thread relay([up_end = up.device(), down_end = down.device()] {
        char buffer[1000];
        for (std::streamsize n; (n = up_end.read(buffer, sizeof buffer)) > 0;)
            down_end.write(buffer, n);
        // Ends the reading loop below. The copy's close counts for the whole pipe, so `down` sees
        // the end of its data.
        down_end.close_for_write();
    });
    std::thread writer([&] {
        up.write(sent.data(), static_cast<std::streamsize>(sent.size()));
        up.close_for_write();
    });
    std::string received;
    char buffer[777];
    // A short last read sets failbit although it delivered bytes. 307200 bytes in pieces of 777
    // leave 285 at the end, which only the gcount() test keeps.
    while (down.read(buffer, sizeof buffer) || down.gcount() > 0)
        received.append(buffer, static_cast<std::size_t>(down.gcount()));
    // Joined only after everything is read; before that, both threads may be blocked on full
    // pipes.
    writer.join();
    relay.join();
    EXPECT_TRUE(down.eof());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(Iopipe, CloseFlushesClosesBothEndsAndASecondCloseDoesNothing)
{
    iopipe pipe(0);
    const iopipe_device device = pipe.device();
    // The number must be noted now, since the handle reads as null once the end is closed.
    const int read_fd          = fd_of(device.handles().read_handle());
    pipe << "line\n";
    pipe.close_for_write();
    std::string line;
    std::getline(pipe, line);
    EXPECT_EQ(line, "line");
    EXPECT_FALSE(std::getline(pipe, line)) << "the writer is gone";
    // The failed getline has left the stream in a failed state, and close() must still close the
    // read end.
    pipe.close(); // at the end of the input, with the write end already closed
    EXPECT_FALSE(pipe.is_open_for_read() || pipe.is_open_for_write());
    EXPECT_FALSE(is_open(read_fd));
    pipe.close();
}

TEST(Iopipe, CloseWithAReleasedWriteEndClosesOnlyTheReadEnd)
{
    iopipe pipe;
    const iopipe_handles handles = pipe.device().handles();
    // Changes the state the stream shares, so the close() that follows finds no write end to
    // close.
    pipe.device().release_write_handle();
    pipe.close();
    EXPECT_FALSE(is_open(fd_of(handles.read_handle())));
    EXPECT_TRUE(is_open(fd_of(handles.write_handle())));
    ::close(fd_of(handles.write_handle()));
}

TEST(Iopipe, TheDestructorWritesBufferedOutputAndTheLastDeviceClosesTheEnds)
{
    iopipe_device device;
    const int write_fd = fd_of(device.handles().write_handle());
    {
        iopipe pipe(device);
        pipe << "kept";
        // The stream uses the given pipe and does not make its own. As `device` still refers to
        // it, the destructor may flush "kept" but must leave the ends open.
        EXPECT_TRUE(pipe.device() == device);
    }
    device.close_for_write();
    EXPECT_EQ(read_all(device), "kept");
    EXPECT_FALSE(is_open(write_fd));
    const int read_fd = fd_of(device.handles().read_handle());
    // The new pipe is made while the old read end is still open, so it cannot get the same number,
    // and the check below really concerns the old descriptor.
    device            = iopipe_device();
    EXPECT_FALSE(is_open(read_fd)) << "the last device closed the read end";
}

TEST(Iopipe, ADescriptorTextRebuildsThePipe)
{
    iopipe source(0);
    const std::string text = std::string(source.device().descriptor(read_end | write_end));
    source.device().release_read_handle();
    source.device().release_write_handle();
    iopipe rebuilt{iopipe_descriptor(text)};
    // The text mode chosen with 0 for `source` has travelled in the text.
    EXPECT_TRUE(rebuilt.device().descriptor(3).impl().text_mode());
    rebuilt << 42 << ' ';
    // Flushes first; until then "42 " may sit in the stream's buffer, where the extraction could
    // not reach it.
    rebuilt.close_for_write();
    int value = 0;
    rebuilt >> value;
    EXPECT_EQ(value, 42);
}

} // namespace
