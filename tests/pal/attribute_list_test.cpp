/*
 * Exercises the size query, creation, filling and deletion of process-thread attribute lists.
 * heap_list runs the whole creation exchange in its constructor and gives the list back in its
 * destructor, so a test that declares one holds a list ready for updates. The first test fills
 * such a list; the second needs none, because it passes null and looks only at refused arguments.
 * Last errors are read straight after the call that sets them, since a later call may replace the
 * value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zrpal/memory/process_heap.hpp"
#include "zrpal/windows.hpp"

namespace {

// A list for `count` attributes in process-heap memory, as callers make one.
struct heap_list {
    explicit heap_list(DWORD count)
    {
        // A null list with size 0 is a pure size query: it fails on purpose and writes the needed
        // byte count here.
        SIZE_T size = 0;
        EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, count, 0, &size));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_GT(size, 0u);
        list             = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
        // One byte too few must be refused as well, and the refusal writes the needed count back,
        // so too_small ends equal to size.
        SIZE_T too_small = size - 1;
        EXPECT_FALSE(InitializeProcThreadAttributeList(list, count, 0, &too_small));
        EXPECT_EQ(too_small, size);
        EXPECT_TRUE(InitializeProcThreadAttributeList(list, count, 0, &size));
    }
    ~heap_list()
    {
        // Deleting comes before freeing, because it still works on the list's memory.
        DeleteProcThreadAttributeList(list);
        HeapFree(GetProcessHeap(), 0, list);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
};

TEST(ProcThreadAttributeList, TakesOneHandleListAndRefusesWhatItCannotHold)
{
    heap_list made(1);
    HANDLE handles[3] = {};
    struct row {
        DWORD flags;
        DWORD_PTR attribute;
        PVOID value;
        SIZE_T size;
        DWORD error;
    };
    const row refused[] = {
        {1, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, ERROR_INVALID_PARAMETER},
        {0, 0x00020000, handles, sizeof handles, ERROR_NOT_SUPPORTED}, // the parent-process attribute
        {0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, nullptr, sizeof handles, ERROR_INVALID_PARAMETER},
        {0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, 0, ERROR_INVALID_PARAMETER},
        {0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof(HANDLE) + 1, ERROR_INVALID_PARAMETER},
    };
    for (const row& x : refused) {
        // Clearing the last error keeps a value left by the previous row from satisfying the check
        // below.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(
            UpdateProcThreadAttribute(made.list, x.flags, x.attribute, x.value, x.size, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), x.error);
    }
    // The list has one slot, so this succeeds only if none of the refused updates used it up.
    EXPECT_TRUE(UpdateProcThreadAttribute(made.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                          sizeof handles, nullptr, nullptr));
    // The same attribute twice, and more attributes than the list was made for.
    EXPECT_FALSE(UpdateProcThreadAttribute(made.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                           sizeof handles, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ProcThreadAttributeList, RefusesBadSizesAndCounts)
{
    SIZE_T size = 0;
    // Each pair is an attribute count and a flags value: {0, 0} asks for no attributes, {1, 1}
    // sets a flag.
    for (const auto& call : {std::vector<DWORD>{0, 0}, std::vector<DWORD>{1, 1}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, call[0], call[1], &size));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DeleteProcThreadAttributeList(nullptr);
}

} // namespace
