/*
 * Tests basic_stacktrace as a container of frames and as a stack walker. The container tests
 * compare, order, swap and copy traces of made-up addresses. The capture tests walk the calling
 * thread or a thread_context and check frame counts, skipping and agreement between the two ways.
 * Claims about a process's first capture, or about hanging, run in death-test children that report
 * through stderr and their exit status. Signal handlers take no argument of the test's own, so
 * they leave their results in namespace-scope variables that are read once the handler is done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "fl/diag/signal_exception_pointers.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/thread_context.hpp"
#include "zrpal/debug/context.hpp"

namespace {

using foundation::core::diag::bad_thread_context;
using foundation::core::diag::basic_stacktrace;
using foundation::core::diag::signal_exception_pointers;
using foundation::core::diag::stacktrace_base;
using foundation::core::diag::thread_context;

const void* f(std::uintptr_t value)
{
    return reinterpret_cast<const void*>(value);
}

template <std::size_t N = 16>
basic_stacktrace<N> trace(std::initializer_list<std::uintptr_t> frames)
{
    std::vector<const void*> pointers;
    for (std::uintptr_t frame : frames)
        pointers.push_back(f(frame));
    return basic_stacktrace<N>(pointers.begin(), pointers.end());
}

// Taking the base lets one helper serve traces of different capacities.
std::vector<std::uintptr_t> frames_of(const stacktrace_base& t)
{
    std::vector<std::uintptr_t> result;
    for (const void* frame : t)
        result.push_back(reinterpret_cast<std::uintptr_t>(frame));
    return result;
}

TEST(Stacktrace, FramesFollowTheBaseAndTheRangeConstructorKeepsTheInnermost)
{
    basic_stacktrace<4> t = trace<4>({1, 2, 3, 4, 5, 6});
    // The frames must start right where the base ends, with no padding or other member between
    // them. The size check then shows that nothing follows them either: 48 frames add exactly 384
    // bytes.
    EXPECT_EQ(static_cast<const void*>(&t[0]),
              static_cast<const void*>(reinterpret_cast<char*>(&t) + sizeof(stacktrace_base)));
    EXPECT_EQ(sizeof(basic_stacktrace<48>), sizeof(stacktrace_base) + 48 * sizeof(void*));
    EXPECT_EQ(frames_of(t), (std::vector<std::uintptr_t>{1, 2, 3, 4}));
    EXPECT_EQ(t.max_size(), 4u);
    EXPECT_EQ(std::vector<const void*>(t.rbegin(), t.rend()),
              (std::vector<const void*>{f(4), f(3), f(2), f(1)}));
    // With false as its second argument the constructor captures nothing, which is how these tests
    // get an empty trace to fill later.
    const basic_stacktrace<4> empty(0, false);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
}

TEST(Stacktrace, Comparisons)
{
    struct row {
        std::initializer_list<std::uintptr_t> a, b;
        bool top, bottom, top_n3, top_n4, bottom_n2, equal;
    };
    // The plain comparisons hold when the shorter trace matches that end of the longer one, so an
    // empty trace matches both ends. The counted ones need n frames on both sides, unless the
    // traces are equally long: {1, 2, 3} against five frames fails for four, yet {1, 2} against
    // itself passes for three. The last row differs only in its innermost frame, so just its two
    // outermost frames agree.
    const row rows[] = {
        {{}, {1, 2, 3}, true, true, false, false, false, false},
        {{1, 2, 3}, {1, 2, 3, 4, 5}, true, false, true, false, false, false},
        {{4, 5}, {1, 2, 3, 4, 5}, false, true, false, false, true, false},
        {{1, 2, 3, 4}, {1, 2, 3, 9}, false, false, true, false, false, false},
        {{1, 2}, {1, 2}, true, true, true, true, true, true},
        {{9, 1, 2, 3}, {8, 1, 2, 3}, false, false, false, false, true, false},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(&x - rows);
        const auto a = trace(x.a), b = trace(x.b);
        EXPECT_EQ(a.compare_top(b), x.top);
        // Prefix matching must not depend on which side holds the shorter trace.
        EXPECT_EQ(b.compare_top(a), x.top);
        EXPECT_EQ(a.compare_bottom(b), x.bottom);
        EXPECT_EQ(a.compare_top_n(3, b), x.top_n3);
        EXPECT_EQ(a.compare_top_n(4, b), x.top_n4);
        EXPECT_EQ(a.compare_bottom_n(2, b), x.bottom_n2);
        EXPECT_EQ(a == b, x.equal);
        EXPECT_EQ(a != b, !x.equal);
    }
}

TEST(Stacktrace, StrictWeakOrderOverUnsignedAddresses)
{
    struct row {
        std::initializer_list<std::uintptr_t> a, b;
        bool less;
    };
    // Read as a signed number this address would be negative and sort before 5, so these rows fail
    // if addresses are compared as signed.
    const std::uintptr_t high = std::uintptr_t(1) << 63;
    // The first differing frame decides, not the length: {1, 3} comes after {1, 2, 9}. A trace
    // that is a prefix of another comes first, and equal traces are not less than each other, as a
    // strict order requires.
    const row rows[]          = {
                 {{1, 2}, {1, 2, 3}, true}, {{1, 2, 3}, {1, 2}, false}, {{1, 3}, {1, 2, 9}, false},
                 {{1, 2, 9}, {1, 3}, true}, {{1, 2}, {1, 2}, false},    {{}, {1}, true},
                 {{5}, {high}, true},       {{high}, {5}, false},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(&x - rows);
        EXPECT_EQ(trace(x.a) < trace(x.b), x.less);
    }
}

TEST(Stacktrace, SwapAcrossCapacitiesKeepsTheInnermostFramesThatFit)
{
    std::vector<const void*> hundred, ten;
    for (std::uintptr_t i = 0; i < 100; ++i)
        hundred.push_back(f(1000 + i));
    for (std::uintptr_t i = 0; i < 10; ++i)
        ten.push_back(f(10 + i));
    basic_stacktrace<48> small(ten.begin(), ten.end());
    basic_stacktrace<128> big(hundred.begin(), hundred.end());
    // The smaller trace takes the first 48 of the hundred frames and the other 52 are lost, while
    // all ten fit the larger one. A swap between capacities therefore cannot always be undone by a
    // second swap.
    swap(small, big);
    EXPECT_EQ(std::vector<const void*>(small.begin(), small.end()),
              std::vector<const void*>(hundred.begin(), hundred.begin() + 48));
    EXPECT_EQ(std::vector<const void*>(big.begin(), big.end()), ten);
    // Swapping a trace with itself must leave it unchanged.
    swap(small, small);
    EXPECT_EQ(small.size(), 48u);
}

TEST(Stacktrace, CopiesOwnTheirFramesAndMovesSwap)
{
    basic_stacktrace<8> a = trace<8>({1, 2, 3});
    basic_stacktrace<8> copy(a);
    a[0] = f(99);
    EXPECT_EQ(frames_of(copy), (std::vector<std::uintptr_t>{1, 2, 3}));
    // An end copied as a plain pointer would still point into the source's frames.
    EXPECT_EQ(copy.end(), copy.begin() + 3) << "the copy's end points into the copy";

    basic_stacktrace<8> assigned = trace<8>({7});
    assigned                     = copy;
    EXPECT_EQ(frames_of(assigned), (std::vector<std::uintptr_t>{1, 2, 3}));
    EXPECT_EQ(assigned.end(), assigned.begin() + 3);
    assigned = basic_stacktrace<8>(0, false);
    EXPECT_TRUE(assigned.empty());

    basic_stacktrace<8> target = trace<8>({5, 6});
    basic_stacktrace<8> source = trace<8>({1, 2, 3});
    // Move assignment exchanges the contents, so the source is left with {5, 6}, the target's old
    // frames, and is not emptied.
    target                     = std::move(source);
    EXPECT_EQ(frames_of(target), (std::vector<std::uintptr_t>{1, 2, 3}));
    EXPECT_EQ(frames_of(source), (std::vector<std::uintptr_t>{5, 6}));

    std::vector<basic_stacktrace<48>> keys(3, basic_stacktrace<48>(0, false));
    keys[1] = trace<48>({4, 5});
    // erase moves the later elements down by assignment, so the frames of keys[1] must arrive
    // whole in keys[0].
    keys.erase(keys.begin());
    EXPECT_EQ(frames_of(keys[0]), (std::vector<std::uintptr_t>{4, 5}));
}

__attribute__((noinline)) basic_stacktrace<64> capture_in_a_function()
{
    basic_stacktrace<64> t(0, true);
    __asm__ __volatile__("" ::: "memory");
    return t;
}

TEST(Stacktrace, CaptureOfTheCallingThreadNeverEndsInANullFrame)
{
    const basic_stacktrace<64> t = capture_in_a_function();
    ASSERT_GE(t.size(), 3u);
    for (const void* frame : t)
        EXPECT_NE(frame, nullptr);
    // A stack deeper than the capacity fills the trace and is cut there; it is not an error.
    basic_stacktrace<2> short_one(0, true);
    EXPECT_EQ(short_one.size(), 2u);
    // Both captures start in this same function, so skipping one frame must shorten the trace by
    // exactly one. That holds only while the whole stack fits in 64 frames; past that, both would
    // be full.
    basic_stacktrace<64> skipped(0, false);
    skipped.capture(1);
    basic_stacktrace<64> full(0, false);
    full.capture(0);
    EXPECT_EQ(skipped.size() + 1, full.size());
}

TEST(Stacktrace, CaptureFromAnEmptyContextThrowsAndLeavesTheTrace)
{
    basic_stacktrace<8> t = trace<8>({1, 2});
    const thread_context empty(false);
    try {
        t.capture(empty, 0);
        FAIL() << "no exception";
    } catch (const bad_thread_context& e) {
        EXPECT_STREQ(e.what(), "cannot capture stack for empty thread context");
    }
    // The failed capture must leave the old frames in place, so the context has to be checked
    // before the trace is touched.
    EXPECT_EQ(frames_of(t), (std::vector<std::uintptr_t>{1, 2}));
    // The constructor taking a context reports the same error, so no trace object comes into
    // being.
    EXPECT_THROW(basic_stacktrace<8> from_empty(empty), bad_thread_context);
}

// The walks run while the frames the context describes are still live.
__attribute__((noinline)) void walk_from_a_captured_context(thread_context& context,
                                                            basic_stacktrace<64>& walked,
                                                            basic_stacktrace<64>& captured,
                                                            basic_stacktrace<64>& skipping,
                                                            basic_stacktrace<2>& two)
{
    // The context has to be filled first, since three of the walks start from it.
    context.capture();
    // This one walks the live stack without the context and serves as the reference for the
    // others.
    captured.capture(0);
    walked.capture(context, 0);
    skipping.capture(context, 1);
    two.capture(context, 0);
    __asm__ __volatile__("" ::: "memory");
}

TEST(Stacktrace, CaptureFromAContextStartsAtItsInstructionPointer)
{
    thread_context context(false);
    basic_stacktrace<64> walked(0, false), captured(0, false), skipping(0, false);
    basic_stacktrace<2> two(0, false);
    walk_from_a_captured_context(context, walked, captured, skipping, two);
    ASSERT_GE(walked.size(), 3u);
    EXPECT_EQ(walked[0], reinterpret_cast<const void*>(context.get_data()->Rip));
    // From the caller of walk_from_a_captured_context outwards, both see the same frames.
    ASSERT_GE(captured.size(), 3u);
    // The first two captured frames are the capture and walk_from_a_captured_context, where the
    // two walks stand at different instructions. Index 2 is the first frame they must share, and
    // searching for it avoids assuming how many inner frames the context's walk reports.
    const auto common = std::find(walked.begin(), walked.end(), captured[2]);
    ASSERT_NE(common, walked.end());
    EXPECT_TRUE(basic_stacktrace<64>(common, walked.end()) ==
                basic_stacktrace<64>(captured.begin() + 2, captured.end()));

    EXPECT_EQ(skipping.size() + 1, walked.size());
    // The innermost frame (the capture's own, no longer live) may read differently between two walks;
    // the callers are the same.
    EXPECT_TRUE(skipping.compare_bottom_n(skipping.size() - 1, walked));
    EXPECT_EQ(two.size(), 2u);

    // A context outside every module yields its own frame only.
    CONTEXT nowhere;
    // With all else zeroed, the instruction pointer is the only thing the walk has to go on.
    std::memset(&nowhere, 0, sizeof nowhere);
    nowhere.Rip = 0x10;
    // The exception record may stay null here: the walk works from the context.
    EXCEPTION_POINTERS pointers{nullptr, &nowhere};
    const thread_context nowhere_context(&pointers);
    const basic_stacktrace<8> lone(nowhere_context, 0);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0], f(0x10));
}

struct capture_count {
    int allocations;
    std::size_t frames;
};

// One capture on the calling thread, with the allocations made meanwhile on any thread.
capture_count counted_capture()
{
    // The counter has to exist before the trace, and it is read while the result is built, so the
    // capture is what it covers.
    const zrfl_test::counting_allocations count;
    const basic_stacktrace<64> t(0, true);
    return {count.allocations(), t.size()};
}

TEST(Stacktrace, TheFirstCaptureOnEachNewThreadAllocatesNothingAndTheThreadsExitCleanly)
{
    for (int i = 0; i < 3; ++i) {
        // The -1 stays if the thread never reports, so a capture that did not happen cannot pass
        // as zero allocations.
        capture_count on_thread{-1, 0};
        // A new thread for each round, because a first use on a thread can set up thread-local
        // state. Joining at once makes the result ready to read.
        std::thread([&] { on_thread = counted_capture(); }).join();
        EXPECT_EQ(on_thread.allocations, 0) << "thread " << i;
        EXPECT_GE(on_thread.frames, 2u);
    }
    // Short-lived threads that capture at once and exit (their exit must leave nothing behind).
    std::atomic<int> captured{0};
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&] {
                const basic_stacktrace<32> t(0, true);
                if (t.size() >= 2)
                    ++captured;
            });
        for (std::thread& t : threads)
            t.join();
    }
    // Four rounds of six threads, each of which must have seen at least two frames.
    EXPECT_EQ(captured.load(), 24);
}

// The children of these death tests re-run the program: each one's first capture is its process's.
class StacktraceChild : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void first_captures()
{
    // This must come before any other capture, or the process's first one would go uncounted.
    const capture_count first = counted_capture();
    capture_count on_thread{-1, 0};
    // The count begins inside the new thread, so what std::thread allocates to start it is left
    // out.
    std::thread([&] { on_thread = counted_capture(); }).join();
    std::fprintf(stderr, "process: %d allocations, %zu frames; new thread: %d allocations\n",
                 first.allocations, first.frames, on_thread.allocations);
    // _exit skips static destructors and exit handlers, so the status reflects only the three
    // checks. The text is already out, since stderr is unbuffered.
    _exit(first.allocations == 0 && first.frames >= 3 && on_thread.allocations == 0 ? 0 : 1);
}

TEST_F(StacktraceChild, TheFirstCaptureInAProcessAllocatesNothing)
{
    EXPECT_EXIT(first_captures(), ::testing::ExitedWithCode(0),
                "process: 0 allocations, [0-9]+ frames; new thread: 0 allocations");
}

// Handlers may run on several threads at once, hence the atomics. Relaxed order is enough because
// they are plain tallies that guard no other data.
std::atomic<long> captured_in_handler{0}, signals_handled{0};
// The volatile pointer forces a real store, so the compiler cannot drop the new and delete pair as
// unused.
thread_local char* volatile allocated = nullptr;

void capture_in_handler(int)
{
    // The signal is counted before the capture, so there are never more captures than signals.
    signals_handled.fetch_add(1, std::memory_order_relaxed);
    const basic_stacktrace<32> t(0, true);
    if (!t.empty())
        captured_in_handler.fetch_add(1, std::memory_order_relaxed);
}

// Four threads at a time, each new, allocating while a profiling signal every millisecond of
// processor time captures the stack of whichever thread it lands on. The kernel checks the timer
// at its clock ticks and only counts the time of threads that run then, so a loaded machine may
// deliver few signals: the rounds go on until some arrived (or long enough), and the captures are
// checked against the signals handled.
[[noreturn]] void captures_from_a_profiling_signal()
{
    alarm(30); // a hang ends the child with SIGALRM instead of stalling the suite
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = capture_in_handler;
    // System calls that a signal interrupts are restarted instead of failing with EINTR.
    action.sa_flags   = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    // The first pair is the repeat interval and the second the time to the first signal, both 1000
    // microseconds. A zero second pair would leave the timer off, which is how it is stopped
    // below.
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_PROF, &every_millisecond, nullptr);
    // At least 20 rounds run. After that the loop goes on only while fewer than 20 signals were
    // handled, and it stops at 200 rounds in any case.
    for (int round = 0; round < 20 || (round < 200 && signals_handled.load() < 20); ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] {
                // The sizes run from 2048 to 10239 bytes and start over after 8192 steps. This
                // keeps the threads busy in the allocator, so a signal can land while its lock is
                // held; a capture that allocated there could hang.
                for (int n = 0; n < 40000; ++n) {
                    allocated =
                        new char[static_cast<std::size_t>(2048 + n % 8192)]; // past the per-thread cache
                    delete[] allocated;
                }
            });
        for (std::thread& t : threads)
            t.join();
    }
    const itimerval off{};
    setitimer(ITIMER_PROF, &off, nullptr);
    const long captures = captured_in_handler.load(), signals = signals_handled.load();
    std::fprintf(stderr, "%ld captures of %ld signals%s\n", captures, signals,
                 signals == 0    ? " (no signal arrived: nothing was checked)"
                 : captures == 0 ? ": every capture in the handler was empty"
                                 : "");
    // A run without signals passes, and its message says so. Once signals arrived, at least one
    // capture must have found frames.
    _exit(signals == 0 || captures > 0 ? 0 : 1);
}

TEST_F(StacktraceChild, CapturesFromAProfilingSignalOnFreshThreadsThatAllocateNeverHang)
{
    EXPECT_EXIT(captures_from_a_profiling_signal(), ::testing::ExitedWithCode(0), "captures");
}

} // namespace

// Stores 1 at its argument: the store is its first instruction, and it keeps no frame, so that the
// return address lies on top of its stack when the store faults.
extern "C" void zrfl_test_store_one(int* destination);
// The unwind directives describe a function that pushes nothing, so a walker finds its return
// address right at the stack pointer.
__asm__(".text\n"
        ".p2align 4\n"
        ".type zrfl_test_store_one, @function\n"
        "zrfl_test_store_one:\n"
        ".cfi_startproc\n"
        "movl $1, (%rdi)\n"
        "ret\n"
        ".cfi_endproc\n"
        ".size zrfl_test_store_one, .-zrfl_test_store_one\n");

namespace {

// What a SIGSEGV handler made of its fault through the public interface.
struct fault_seen {
    // These are copies, because the context that the handler receives lies in a stack area that is
    // given up when it jumps out.
    EXCEPTION_RECORD record;
    CONTEXT context;
    DWORD64 return_address; // on top of the faulting function's stack
    basic_stacktrace<32> trace{0, false};
};
fault_seen seen;
sigjmp_buf after_fault;

void record_the_fault(int, siginfo_t* info, void* signal_context)
{
    const signal_exception_pointers fault(info, signal_context);
    seen.record         = *fault.get()->ExceptionRecord;
    seen.context        = *fault.get()->ContextRecord;
    // The faulting function has pushed nothing, so its stack pointer still addresses the return
    // address. This gives a value for the trace's second frame that does not come from the walker.
    seen.return_address = *reinterpret_cast<const DWORD64*>(seen.context.Rsp);
    const thread_context context(fault.get());
    seen.trace.capture(context, 0);
    // Returning normally would run the same store again and fault without end, so the handler
    // jumps back to the test.
    siglongjmp(after_fault, 1);
}

TEST(Stacktrace, ASignalHandlerWalksTheFaultingStackFromTheSignalsExceptionPointers)
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // Three ints, or 12 bytes, into the page, so a reported address rounded down to the page's
    // start would be noticed.
    int* const target = static_cast<int*>(page) + 3;
    // A walk from a context builds the symbol handler on its first use, which allocates: build it
    // here, outside the handler.
    const basic_stacktrace<4> warm_up{thread_context(true)};
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = record_the_fault;
    action.sa_flags     = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &previous);
    // The first return is 0 and runs the store; the jump returns here with 1 and skips it. The
    // second argument saves the signal mask, without which SIGSEGV would stay blocked after
    // leaving the handler.
    if (sigsetjmp(after_fault, 1) == 0)
        zrfl_test_store_one(target);
    // The old handler comes back before any check, since a later fault would otherwise jump into a
    // test that has already returned.
    sigaction(SIGSEGV, &previous, nullptr);
    munmap(page, 4096);

    // The signal arrives as a Windows-style access violation with two parameters: the kind of
    // access, 1 for a write, and the address touched.
    EXPECT_EQ(seen.record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(seen.record.ExceptionAddress, reinterpret_cast<PVOID>(seen.context.Rip));
    ASSERT_EQ(seen.record.NumberParameters, 2u);
    EXPECT_EQ(seen.record.ExceptionInformation[0], 1u) << "a write";
    EXPECT_EQ(seen.record.ExceptionInformation[1], reinterpret_cast<ULONG_PTR>(target));
    ASSERT_GE(seen.trace.size(), 3u);
    EXPECT_EQ(seen.trace[0], reinterpret_cast<const void*>(seen.context.Rip)) << "the faulting instruction";
    EXPECT_EQ(seen.trace[1], reinterpret_cast<const void*>(seen.return_address))
        << "the caller of store_through";
}

} // namespace
