#include "zrpal/memory/process_heap.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "sanitizers.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/thread/thread.hpp"

TEST(ProcessHeap, IsOnePseudoHandleDistinctFromTheProcessAndThread)
{
    EXPECT_EQ(GetProcessHeap(), GetProcessHeap());
    EXPECT_NE(GetProcessHeap(), nullptr);
    EXPECT_NE(GetProcessHeap(), GetCurrentProcess());
    EXPECT_NE(GetProcessHeap(), GetCurrentThread());
}

TEST(ProcessHeap, AllocatesZeroFilledBlocksOfEverySizeAndFreesThem)
{
    for (SIZE_T bytes : {SIZE_T{0}, SIZE_T{1}, SIZE_T{48}, SIZE_T{1} << 20}) {
        auto* block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
        ASSERT_NE(block, nullptr) << bytes;
        for (SIZE_T i = 0; i < bytes; ++i)
            ASSERT_EQ(block[i], 0) << bytes << " at " << i;
        std::memset(block, 0xa5, bytes);
        EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block)) << bytes;
    }
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
}

TEST(ProcessHeap, RefusesOtherHandlesAndImpossibleSizes)
{
    struct Case {
        HANDLE heap;
        SIZE_T bytes;
        DWORD error;
    };
    const Case cases[] = {
        {nullptr, 16, ERROR_INVALID_HANDLE},
        {GetCurrentProcess(), 16, ERROR_INVALID_HANDLE},
        {GetProcessHeap(), ~SIZE_T{0} / 2, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        // The sanitizers' heaps end the program on an impossible size instead of answering null.
        if (c.error == ERROR_NOT_ENOUGH_MEMORY && zrfl_test::under_any_sanitizer)
            continue;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(HeapAlloc(c.heap, 0, c.bytes), nullptr) << c.bytes;
        EXPECT_EQ(GetLastError(), c.error) << c.bytes;
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(HeapFree(GetCurrentProcess(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
