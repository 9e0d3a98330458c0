#include <gtest/gtest.h>

#include <cstring>

#include "zrpal/windows.hpp"

namespace {

struct capture_here_result {
    WORD count;
    void* return_address;
};

__attribute__((noinline)) capture_here_result capture_here(DWORD skip, DWORD count, PVOID* frames,
                                                           DWORD* hash)
{
    capture_here_result r{};
    r.count          = RtlCaptureStackBackTrace(skip, count, frames, hash);
    r.return_address = __builtin_return_address(0);
    __asm__ __volatile__("" ::: "memory");
    return r;
}

__attribute__((noinline)) capture_here_result one_level_deeper(DWORD skip, DWORD count, PVOID* frames,
                                                               DWORD* hash)
{
    capture_here_result r = capture_here(skip, count, frames, hash);
    __asm__ __volatile__("" ::: "memory");
    return r;
}

TEST(RtlCaptureStackBackTrace, FrameZeroLiesInTheCallerAndSkipDropsFrames)
{
    PVOID frames[64]            = {};
    DWORD hash                  = 0;
    const capture_here_result r = one_level_deeper(0, 64, frames, &hash);
    ASSERT_GE(r.count, 3);
    EXPECT_EQ(frames[1], r.return_address) << "frame 0 must be in capture_here, frame 1 in its caller";
    DWORD sum = 0;
    for (WORD i = 0; i < r.count; ++i) {
        EXPECT_NE(frames[i], nullptr);
        sum += static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(frames[i]));
    }
    EXPECT_EQ(hash, sum);

    PVOID skipped[64]           = {};
    const capture_here_result s = one_level_deeper(1, 64, skipped, nullptr);
    EXPECT_EQ(s.count, r.count - 1);
    EXPECT_EQ(skipped[0], s.return_address);
}

TEST(RtlCaptureStackBackTrace, KeepsToTheCountAndToleratesEmptyRequests)
{
    PVOID frames[4] = {};
    frames[2]       = reinterpret_cast<PVOID>(0x1234);
    EXPECT_EQ(RtlCaptureStackBackTrace(0, 2, frames, nullptr), 2);
    EXPECT_EQ(frames[2], reinterpret_cast<PVOID>(0x1234));
    DWORD hash = 77;
    EXPECT_EQ(RtlCaptureStackBackTrace(0, 0, frames, &hash), 0);
    EXPECT_EQ(hash, 0u);
    EXPECT_EQ(RtlCaptureStackBackTrace(0, 4, nullptr, nullptr), 0);
    EXPECT_EQ(RtlCaptureStackBackTrace(10000, 4, frames, nullptr), 0) << "more skipped than there are frames";
}

// Walks from a context captured in this function and, for comparison, captures the stack here.
__attribute__((noinline)) void walk_from_here(DWORD64* walked, int& walked_count, PVOID* captured,
                                              int& captured_count, DWORD64& context_rip)
{
    alignas(16) CONTEXT context;
    RtlCaptureContext(&context);
    context_rip    = context.Rip;
    captured_count = RtlCaptureStackBackTrace(0, 64, captured, nullptr);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    walked_count = 0;
    while (walked_count < 64 &&
           StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame, &context,
                       nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
        EXPECT_EQ(frame.AddrPC.Mode, AddrModeFlat);
        EXPECT_NE(frame.AddrFrame.Offset, 0u);
        EXPECT_EQ(frame.AddrStack.Offset, context.Rsp);
        walked[walked_count++] = frame.AddrPC.Offset;
    }
    __asm__ __volatile__("" ::: "memory");
}

TEST(StackWalk64, StartsAtTheContextAndFollowsTheCallers)
{
    DWORD64 walked[64];
    PVOID captured[64];
    int walked_count = 0, captured_count = 0;
    DWORD64 rip = 0;
    walk_from_here(walked, walked_count, captured, captured_count, rip);
    ASSERT_GE(walked_count, 3);
    EXPECT_EQ(walked[0], rip);
    // Below frame 0 both see the same callers (frame 0 differs: two different calls in one function).
    EXPECT_EQ(walked_count, captured_count);
    for (int i = 1; i < std::min(walked_count, captured_count); ++i)
        EXPECT_EQ(walked[i], reinterpret_cast<DWORD64>(captured[i])) << "frame " << i;
}

TEST(StackWalk64, StopsAtAContextOutsideEveryModuleAndRejectsBadArguments)
{
    alignas(16) CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.Rip = 0x10;
    context.Rsp = 0x20;
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    ASSERT_TRUE(StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame,
                            &context, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(frame.AddrPC.Offset, 0x10u) << "the first frame is the context's own";
    EXPECT_FALSE(StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame,
                             &context, nullptr, nullptr, nullptr, nullptr));

    struct row {
        DWORD machine;
        bool frame;
        bool context;
    };
    for (const row& x : {row{0x14C, true, true}, row{IMAGE_FILE_MACHINE_AMD64, false, true},
                         row{IMAGE_FILE_MACHINE_AMD64, true, false}}) {
        std::memset(&frame, 0, sizeof frame);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(StackWalk64(x.machine, GetCurrentProcess(), GetCurrentThread(),
                                 x.frame ? &frame : nullptr, x.context ? &context : nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

} // namespace
