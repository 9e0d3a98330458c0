/*
 * Checks the Win32 heap calls on the one process heap: allocating and freeing, refusing foreign
 * handles, and querying or changing heap settings. GetProcessHeap yields a pseudo handle that the
 * other calls compare against, so the tests pass it, null and other pseudo handles in turn. The
 * larger tests run tables of cases, clearing the last error before a call so that the code found
 * afterwards belongs to that call.
 */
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
    // The pseudo handles must differ from one another, because a heap call given the process or
    // thread handle has to be able to refuse it.
    EXPECT_NE(GetProcessHeap(), GetCurrentProcess());
    EXPECT_NE(GetProcessHeap(), GetCurrentThread());
}

TEST(ProcessHeap, AllocatesZeroFilledBlocksOfEverySizeAndFreesThem)
{
    // Size 0 must still give a block that is not null and can be freed; the largest size is 1 MiB.
    for (SIZE_T bytes : {SIZE_T{0}, SIZE_T{1}, SIZE_T{48}, SIZE_T{1} << 20}) {
        auto* block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
        ASSERT_NE(block, nullptr) << bytes;
        for (SIZE_T i = 0; i < bytes; ++i)
            ASSERT_EQ(block[i], 0) << bytes << " at " << i;
        // Writes the whole block after the zero check, so a block shorter than asked for is likely
        // to be noticed, above all under a sanitizer.
        std::memset(block, 0xa5, bytes);
        EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block)) << bytes;
    }
    // Freeing null succeeds, as with free.
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
}

TEST(ProcessHeap, RefusesOtherHandlesAndImpossibleSizes)
{
    struct Case {
        HANDLE heap;
        SIZE_T bytes;
        DWORD error;
    };
    // The third size is half the range of SIZE_T, 2^63 - 1 with 64 bits, which no allocator can
    // provide. The first two rows ask for a harmless 16 bytes, so there the handle alone causes
    // the refusal.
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
    // A null block is accepted with the right heap, so this failure shows that the heap handle is
    // checked even when there is nothing to free.
    EXPECT_FALSE(HeapFree(GetCurrentProcess(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ProcessHeap, HandleOfTheRuntimeHeapIsTheProcessHeap)
{
    EXPECT_EQ(_get_heap_handle(), reinterpret_cast<std::intptr_t>(GetProcessHeap()));
}

TEST(ProcessHeap, QueryAnswersTheLowFragmentationHeap)
{
    struct Case {
        HANDLE heap;
        HEAP_INFORMATION_CLASS information_class;
        SIZE_T length;
        bool buffer;
        BOOL result;
        DWORD error;        // when the result is FALSE
        SIZE_T return_size; // written to return_length; 99 is "left alone"
    };
    // The answer is a ULONG of 4 bytes. Lengths 4 and 8 take it; length 3 or a missing buffer is
    // refused but still learns the needed size, 4. A wrong class or heap is refused before any
    // size is reported, so 99 stays.
    const Case cases[] = {
        {GetProcessHeap(), HeapCompatibilityInformation, 4, true, 1, ERROR_SUCCESS, 4},
        {GetProcessHeap(), HeapCompatibilityInformation, 8, true, 1, ERROR_SUCCESS, 4},
        {GetProcessHeap(), HeapCompatibilityInformation, 3, true, 0, ERROR_INSUFFICIENT_BUFFER, 4},
        {GetProcessHeap(), HeapCompatibilityInformation, 4, false, 0, ERROR_INSUFFICIENT_BUFFER, 4},
        {GetProcessHeap(), HeapEnableTerminationOnCorruption, 4, true, 0, ERROR_INVALID_PARAMETER, 99},
        {nullptr, HeapCompatibilityInformation, 4, true, 0, ERROR_INVALID_HANDLE, 99},
        {GetCurrentProcess(), HeapCompatibilityInformation, 4, true, 0, ERROR_INVALID_HANDLE, 99},
    };
    for (const Case& c : cases) {
        unsigned char buffer[8];
        // The fill pattern makes stray writes visible: byte 4 must keep it after a success, and
        // byte 0 after a refusal.
        std::memset(buffer, 0xee, sizeof buffer);
        SIZE_T return_length = 99;
        SetLastError(ERROR_SUCCESS);
        const BOOL result = HeapQueryInformation(c.heap, c.information_class, c.buffer ? buffer : nullptr,
                                                 c.length, &return_length);
        EXPECT_EQ(result, c.result) << c.information_class << " " << c.length;
        EXPECT_EQ(return_length, c.return_size) << c.information_class << " " << c.length;
        if (result) {
            ULONG value = 0;
            // Copied out because a byte array need not be aligned for a ULONG.
            std::memcpy(&value, buffer, sizeof value);
            EXPECT_EQ(value, 2u);
            EXPECT_EQ(buffer[4], 0xee) << "wrote past the ULONG";
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.information_class << " " << c.length;
            EXPECT_EQ(buffer[0], 0xee) << "wrote into a refused buffer";
        }
    }
    ULONG value = 0;
    // The return length is optional, so a null pointer for it must not turn the query into a
    // failure.
    EXPECT_TRUE(
        HeapQueryInformation(GetProcessHeap(), HeapCompatibilityInformation, &value, sizeof value, nullptr));
    EXPECT_EQ(value, 2u);
}

TEST(ProcessHeap, SettingsSucceedWithoutEffectAndRefuseWhatWindowsRefuses)
{
    // 2 is the setting that the query reports and the one value accepted here; 0 stands for a
    // request to change it.
    ULONG lfh = 2, other = 0;
    struct Case {
        HANDLE heap;
        HEAP_INFORMATION_CLASS information_class;
        ULONG* information;
        SIZE_T length;
        BOOL result;
        DWORD error;
    };
    // Termination on corruption takes no data and accepts a null heap, whereas the compatibility
    // setting needs a real heap and a full ULONG. A length of 2 or a null pointer is therefore
    // refused for the latter, and a thread handle even for the former.
    const Case cases[] = {
        {GetProcessHeap(), HeapCompatibilityInformation, &lfh, 4, 1, ERROR_SUCCESS},
        {GetProcessHeap(), HeapEnableTerminationOnCorruption, nullptr, 0, 1, ERROR_SUCCESS},
        {nullptr, HeapEnableTerminationOnCorruption, nullptr, 0, 1, ERROR_SUCCESS},
        {GetProcessHeap(), HeapCompatibilityInformation, &other, 4, 0, ERROR_INVALID_PARAMETER},
        {GetProcessHeap(), HeapCompatibilityInformation, &lfh, 2, 0, ERROR_INVALID_PARAMETER},
        {GetProcessHeap(), HeapCompatibilityInformation, nullptr, 4, 0, ERROR_INVALID_PARAMETER},
        {nullptr, HeapCompatibilityInformation, &lfh, 4, 0, ERROR_INVALID_HANDLE},
        {GetCurrentThread(), HeapEnableTerminationOnCorruption, nullptr, 0, 0, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(HeapSetInformation(c.heap, c.information_class, c.information, c.length), c.result)
            << c.information_class << " " << c.length;
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error) << c.information_class << " " << c.length;
        }
    }
    // Asked again after all the accepted and refused settings: the answer is still 2, so none of
    // them changed it.
    ULONG value = 0;
    ASSERT_TRUE(
        HeapQueryInformation(GetProcessHeap(), HeapCompatibilityInformation, &value, sizeof value, nullptr));
    EXPECT_EQ(value, 2u);
}
