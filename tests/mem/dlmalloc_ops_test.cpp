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

TEST(DlmallocOps, ServesLargeAndSmallBlocksOfItsOwn)
{
    mem::dlmalloc_ops heap(zrfl_test::mimalloc());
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

class DlmallocOpsDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Child: each operation that takes a pointer given one that mimalloc did not serve, in test mode;
// writes what each did.
void hand_over_foreign_pointers()
{
    mem::dlmalloc_ops heap(zrfl_test::mimalloc());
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
    const std::string each = "check dlmalloc error\nrealloc dlmalloc error\nfree dlmalloc error\n";
    EXPECT_EXIT(hand_over_foreign_pointers(), ::testing::ExitedWithCode(0), ::testing::Eq(each + each));
}

} // namespace
