// The page size and the readability probe: answers against mappings the test makes itself, and
// the promises of both headers (no allocation, errno kept) in their cold case.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "../support/cold_calls.hpp"
#include "zrpal/windows.hpp"

namespace {

// Three pages: readable, PROT_NONE, then unmapped.
class ThreePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_      = zrpal::page_size();
        // One mapping for all three pages makes them adjacent, so the table can form ranges that
        // cross from one page into the next out of base_ alone.
        void* base = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(base, MAP_FAILED);
        base_ = static_cast<char*>(base);
        ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        ASSERT_EQ(munmap(base_ + 2 * page_, page_), 0);
    }
    // The third page was already given back in SetUp, so two pages remain to unmap; its address
    // may by now belong to another mapping.
    void TearDown() override { munmap(base_, 2 * page_); }

    std::size_t page_ = 0;
    char* base_       = nullptr;
};

TEST(PageSize, IsTheSystemsPageSize)
{
    EXPECT_EQ(zrpal::page_size(), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

// Size 0 is readable at a non-null address, even an unmapped one, but not at null. The range
// starting 8 bytes before the PROT_NONE page has half of its 16 bytes on each side, so one bad
// byte range spoils the whole answer. From UINTPTR_MAX - 3 only 4 bytes are left, so a size of 8
// wraps to an end at address 4, below the start.
TEST_F(ThreePages, ReadabilityTable)
{
    const struct {
        const char* what;
        const void* address;
        std::size_t size;
        bool readable;
    } cases[] = {
        {"start of the readable page", base_, 16, true},
        {"the whole readable page", base_, page_, true},
        {"last byte of the readable page", base_ + page_ - 1, 1, true},
        {"size 0 on a readable page", base_, 0, true},
        {"size 0 on an unmapped page", base_ + 2 * page_, 0, true},
        {"a range running into the PROT_NONE page", base_ + page_ - 8, 16, false},
        {"the PROT_NONE page", base_ + page_, 8, false},
        {"the unmapped page", base_ + 2 * page_, 8, false},
        {"a range over all three pages", base_, 3 * page_, false},
        {"null", nullptr, 8, false},
        {"null with size 0", nullptr, 0, false},
        {"a range that wraps the address space", reinterpret_cast<const void*>(UINTPTR_MAX - 3), 8, false},
        {"an address above the user space", reinterpret_cast<const void*>(std::uintptr_t(1) << 63), 8, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zrpal::is_readable(c.address, c.size), c.readable) << c.what;
}

TEST_F(ThreePages, KeepsErrno)
{
    // A nonzero value shows an overwrite as well as a reset to 0. It is checked after a failing
    // probe and again after a succeeding one.
    errno = EMFILE;
    EXPECT_FALSE(zrpal::is_readable(base_ + page_, 1));
    EXPECT_EQ(errno, EMFILE);
    EXPECT_TRUE(zrpal::is_readable(base_, 1));
    EXPECT_EQ(errno, EMFILE);
}

void probe_twice()
{
    static const int local = 7;
    (void)zrpal::page_size();
    (void)zrpal::is_readable(&local, sizeof local);
    (void)zrpal::is_readable(nullptr, 1);
}

TEST(ReadableMemory, AllocatesNothingOnANewThread)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(probe_twice), 0);
}

TEST(ReadableMemory, AllocatesNothingFirstInTheProcess)
{
    // The threadsafe style runs the test binary anew for the child, so the probes there are not
    // preceded by those of earlier tests, as they would be in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(probe_twice), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
