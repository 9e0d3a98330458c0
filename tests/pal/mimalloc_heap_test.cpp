/*
 * Checks the table of mimalloc functions that the allocator code loads at run time, and the errors
 * it gives when it cannot load one. The tests divide on one constant: under a sanitizer the table
 * must be refused, otherwise its blocks must be aligned, recognised by owns and kept apart from
 * those of malloc and new. The loader is also called directly with other library names, to reach
 * failures that the shared table cannot show.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cold_calls.hpp"
#include "sanitizers.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/memory/mimalloc_heap.hpp"

namespace {

// The shadow memory of AddressSanitizer and ThreadSanitizer takes the address range where mimalloc
// places its segments.
constexpr bool mimalloc_tells_its_blocks = !zrfl_test::under_any_sanitizer;

// The counterpart of the two tests below: exactly one side runs in a given build, and the other is
// skipped.
TEST(MimallocHeap, IsRefusedWhereItCannotTellItsOwnBlocks)
{
    if (mimalloc_tells_its_blocks)
        GTEST_SKIP() << "mimalloc tells its blocks here";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(zrpal::mimalloc_heap_functions(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(MimallocHeap, ServesAlignedBlocksOfItsOwn)
{
    if (!mimalloc_tells_its_blocks)
        GTEST_SKIP() << "mimalloc cannot tell its own blocks here";
    const zrpal::mimalloc_heap* const mi = zrpal::mimalloc_heap_functions();
    ASSERT_NE(mi, nullptr) << "libmimalloc.so.2 is a dependency of the build";
    // A second call must return the same table, so callers may keep the pointer.
    EXPECT_EQ(zrpal::mimalloc_heap_functions(), mi);
    for (const std::size_t alignment : {16, 32, 64, 4096}) {
        SCOPED_TRACE(alignment);
        void* const p = mi->malloc_aligned(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
        EXPECT_TRUE(mi->owns(p));
        // 10 items of 10 bytes make 100, so index 99 is the last byte that has to be zero.
        auto* const zeroed = static_cast<unsigned char*>(mi->calloc_aligned(10, 10, alignment));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(zeroed[99], 0);
        // Growing from 100 to 10000 bytes consumes p; from here only q may be freed. The new block
        // must keep the alignment asked for.
        void* const q = mi->realloc_aligned(p, 10000, alignment);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % alignment, 0u);
        mi->free(q);
        mi->free(zeroed);
    }
    mi->free(nullptr);
    // Sizes that cannot be met must give null, not a small block from wrapped arithmetic: the
    // first is within 8 bytes of SIZE_MAX, and in the second (2^63 - 1) * 4 exceeds 64 bits.
    EXPECT_EQ(mi->malloc_aligned(SIZE_MAX - 8, 32), nullptr);
    EXPECT_EQ(mi->calloc_aligned(SIZE_MAX / 2, 4, 32), nullptr);
}

// Loading mimalloc must not take over malloc or new. If owns claimed one of these pointers, a
// caller that uses it to choose the matching free would hand the block to the wrong allocator.
TEST(MimallocHeap, TheProcesssAllocatorsStayTheirOwn)
{
    if (!mimalloc_tells_its_blocks)
        GTEST_SKIP() << "mimalloc cannot tell its own blocks here";
    const zrpal::mimalloc_heap* const mi = zrpal::mimalloc_heap_functions();
    ASSERT_NE(mi, nullptr);
    void* const from_malloc = std::malloc(100);
    const auto from_new     = std::make_unique<int>(5);
    int on_the_stack        = 0;
    static int static_data  = 0;
    struct row {
        const char* what;
        const void* p;
    };
    for (const row& x : {row{"malloc", from_malloc}, row{"new", from_new.get()}, row{"stack", &on_the_stack},
                         row{"static data", &static_data}, row{"null", nullptr}})
        EXPECT_FALSE(mi->owns(x.p)) << x.what;
    std::free(from_malloc);
}

TEST(MimallocHeap, LoadFailuresSayWhatIsMissing)
{
    struct row {
        const char* soname;
        bool with_table;
        DWORD error;
    };
    // libc.so.6 can be opened but has no mimalloc functions, so it fails at the symbol lookup and
    // not at the load. The last row names the real library but passes no table to fill.
    const row rows[] = {
        {"libzrfl-no-such-library.so.9", true, ERROR_MOD_NOT_FOUND},
        {"libc.so.6", true, ERROR_PROC_NOT_FOUND},
        {nullptr, true, ERROR_INVALID_PARAMETER},
        {"libmimalloc.so.2", false, ERROR_INVALID_PARAMETER},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.soname != nullptr ? x.soname : "(null)");
        zrpal::mimalloc_heap table{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(zrpal::load_mimalloc_heap(x.soname, x.with_table ? &table : nullptr));
        EXPECT_EQ(GetLastError(), x.error);
        // A failed load must leave the caller's table empty, not partly filled.
        EXPECT_EQ(table.malloc_aligned, nullptr);
    }
    zrpal::mimalloc_heap table{};
    EXPECT_EQ(zrpal::load_mimalloc_heap("libmimalloc.so.2", &table), mimalloc_tells_its_blocks);
    EXPECT_EQ(table.owns != nullptr, mimalloc_tells_its_blocks);
}

TEST(MimallocHeap, ALoadedTableCostsNoAllocation)
{
    // The first call may load the library and allocate, so it is made before the counting starts.
    // No skip guards this test: under a sanitizer the repeated refusal must be free of allocations
    // too.
    zrpal::mimalloc_heap_functions();
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([] { zrpal::mimalloc_heap_functions(); }), 0);
}

} // namespace
