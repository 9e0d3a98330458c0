#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aligned_heap_support.hpp"
#include "fl/test/terminate_handler.hpp"

namespace {

namespace mem  = foundation::core::mem;
namespace test = foundation::core::test;

// The mimalloc back-end where mimalloc is usable (not under AddressSanitizer or ThreadSanitizer).
#define ZRFL_MIMALLOC_OR_SKIP(functions)                                                                     \
    const zrpal::mimalloc_heap* const functions = zrfl_test::mimalloc();                                     \
    if (functions == nullptr)                                                                                \
    GTEST_SKIP() << "mimalloc cannot tell its own blocks here"

TEST(DlmallocOps, ServesLargeAndSmallBlocksOfItsOwn)
{
    ZRFL_MIMALLOC_OR_SKIP(functions);
    mem::dlmalloc_ops heap(*functions);
    EXPECT_EQ(heap.alignment(), 32u);
    for (const std::size_t size : {2, 33, 1000, 300000, 64 << 20}) {
        auto* const p = static_cast<unsigned char*>(heap.malloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u) << size;
        p[0]        = 1;
        p[size - 1] = 2;
        heap.check(p);
        auto* const q = static_cast<unsigned char*>(heap.realloc(p, 2 * size));
        ASSERT_NE(q, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % 32, 0u) << size;
        EXPECT_EQ(q[0], 1);
        EXPECT_EQ(q[size - 1], 2);
        heap.free(q);
    }
}

// mimalloc maps a block of a gigabyte or more outside the range its own test of its memory knows:
// the heap remembers such blocks, so that they pass the guard like every other.
TEST(DlmallocOps, AcceptsBlocksMimallocPlacesOutsideItsRange)
{
    ZRFL_MIMALLOC_OR_SKIP(functions);
    mem::dlmalloc_ops heap(*functions);
    const test::terminate_handler guard;
    const std::size_t huge = std::size_t{3} << 29; // 1.5 GiB, mapped but never touched beyond a page
    auto* const p          = static_cast<unsigned char*>(heap.malloc(huge));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(functions->owns(p));
    p[0] = 7;
    heap.check(p);
    auto* const q = static_cast<unsigned char*>(heap.realloc(p, huge - 4096));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0], 7);
    heap.check(q);
    heap.free(q);
    auto* const zeroed = static_cast<unsigned char*>(heap.calloc(huge, 1));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[huge - 1], 0);
    heap.free(zeroed);
    // A block that grows out of mimalloc's range is remembered as it moves.
    void* const small = heap.malloc(64);
    void* const grown = heap.realloc(small, huge);
    ASSERT_NE(grown, nullptr);
    heap.check(grown);
    heap.free(grown);
}

class DlmallocOpsDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Child: each operation that takes a pointer given one that mimalloc did not serve, in test mode;
// writes what each did.
void hand_over_foreign_pointers()
{
    const zrpal::mimalloc_heap* const functions = zrfl_test::mimalloc();
    if (functions == nullptr)
        std::exit(3);
    mem::dlmalloc_ops heap(*functions);
    void* const from_the_c_heap = std::aligned_alloc(32, 64);
    alignas(32) static unsigned char static_data[64];
    std::string result;
    const auto record = [&](const char* what, auto call) {
        const test::terminate_handler guard;
        result += what;
        try {
            call();
            result += " passed\n";
        } catch (...) {
            result += test::terminate_handled("dlmalloc error") ? " dlmalloc error\n" : " other\n";
        }
    };
    for (void* foreign : {from_the_c_heap, static_cast<void*>(static_data)}) {
        record("check", [&] { heap.check(foreign); });
        record("realloc", [&] { heap.realloc(foreign, 100); });
        record("free", [&] { heap.free(foreign); });
    }
    std::free(from_the_c_heap);
    std::fputs(result.c_str(), stderr);
    std::exit(0);
}

TEST_F(DlmallocOpsDeath, AForeignPointerIsADlmallocError)
{
    ZRFL_MIMALLOC_OR_SKIP(functions);
    const std::string each = "check dlmalloc error\nrealloc dlmalloc error\nfree dlmalloc error\n";
    EXPECT_EXIT(hand_over_foreign_pointers(), ::testing::ExitedWithCode(0), ::testing::Eq(each + each));
}

} // namespace
