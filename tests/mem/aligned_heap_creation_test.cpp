#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aligned_heap_support.hpp"
#include "fl/mem/aligned_heap_create.hpp"
#include "fl/test/terminate_handler.hpp"

namespace {

namespace mem  = foundation::core::mem;
namespace test = foundation::core::test;
using zrfl_test::name_of;

TEST(AlignmentSetting, ReadsALegalAlignmentOr32)
{
    struct row {
        const char* value;
        std::uint64_t alignment;
    };
    const row rows[] = {
        {nullptr, 32},
        {"dlmalloc", 32},
        {"", 32},
        {"+", 32},
        {"-", 32},
        {"16", 16},
        {"64", 64},
        {"+64", 64},
        {"00064", 64},
        {"32768", 32768},
        {"65536", 32},
        {"0", 32},
        {"8", 32},
        {"48", 32},
        {"-32", 32},
        {"-0", 32},
        {" 32", 32},
        {"32 ", 32},
        {"0x40", 32},
        {"++64", 32},
        {"+-64", 32},
        {"6 4", 32},
        {"abc", 32},
        {"DLMALLOC", 32},
        {"18446744073709551615", 32},  // the largest number, not a legal alignment
        {"18446744073709551616", 32},  // overflows
        {"-18446744073709551552", 64}, // negated modulo 2^64
        {"99999999999999999999999", 32},
    };
    for (const row& x : rows)
        EXPECT_EQ(mem::read_alignment_setting(x.value), x.alignment)
            << (x.value != nullptr ? x.value : "(unset)");
}

TEST(AlignedHeapCreation, ChoosesTheBackEnd)
{
    struct row {
        bool checking;
        const char* setting;
        bool mimalloc_loadable;
        const char* backend;
        std::size_t alignment;
    };
    const row rows[] = {
        {false, nullptr, true, "aligned_ops", 32},
        {false, "64", true, "aligned_ops", 64},
        {false, "16", true, "os_ops", 16},
        {false, "dlmalloc", true, "dlmalloc_ops", 32},
        {false, "dlmalloc", false, "aligned_ops", 32}, // mimalloc missing: the header back-end at 32
        {true, "dlmalloc", true, "debug_ops", 32},
        {true, "16", true, "debug_ops", 16},
        {true, "4096", true, "debug_ops", 4096},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(std::string(x.setting != nullptr ? x.setting : "(unset)") +
                     (x.checking ? " checking" : "") + (x.mimalloc_loadable ? "" : " without mimalloc"));
        const zrpal::mimalloc_heap* const functions = x.mimalloc_loadable ? zrfl_test::mimalloc() : nullptr;
        if (x.mimalloc_loadable && functions == nullptr)
            continue;
        boost::shared_ptr<void> heap = mem::detail::aligned_heap_create(x.checking, x.setting, functions);
        ASSERT_NE(mem::aligned_heap::instance, nullptr);
        EXPECT_EQ(static_cast<void*>(mem::aligned_heap::instance), heap.get());
        EXPECT_STREQ(name_of(mem::aligned_heap::instance), x.backend);
        EXPECT_EQ(mem::aligned_heap::instance->alignment(), x.alignment);
        void* const p = mem::aligned_heap::instance->malloc(10);
        mem::aligned_heap::instance->free(p);
        heap.reset();
        EXPECT_EQ(mem::aligned_heap::instance, nullptr);
    }
}

TEST(AlignedHeapCreation, ASecondHeapWhileOneLivesTerminates)
{
    boost::shared_ptr<void> first = mem::detail::aligned_heap_create(false, nullptr, nullptr);
    mem::aligned_heap* const live = mem::aligned_heap::instance;
    {
        const test::terminate_handler guard;
        try {
            mem::detail::aligned_heap_create(true, nullptr, nullptr);
            ADD_FAILURE() << "a second heap was created";
        } catch (...) {
            EXPECT_TRUE(test::terminate_handled("!instance"));
        }
    }
    EXPECT_EQ(mem::aligned_heap::instance, live);
}

class AlignedHeapCreationDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Child: the heap created from the environment as the manager creates it; writes its back-end and
// alignment.
void create_from_the_environment(const char* setting, bool checking)
{
    if (setting != nullptr)
        ::setenv("ZR_ALIGNED_HEAP_ALIGNMENT", setting, 1);
    else
        ::unsetenv("ZR_ALIGNED_HEAP_ALIGNMENT");
    boost::shared_ptr<void> heap = mem::detail::aligned_heap_create(checking);
    std::fprintf(stderr, "%s %zu\n", name_of(mem::aligned_heap::instance),
                 mem::aligned_heap::instance->alignment());
    heap.reset();
    std::exit(mem::aligned_heap::instance == nullptr ? 0 : 1);
}

TEST_F(AlignedHeapCreationDeath, TheEnvironmentChoosesTheBackEndAndAlignment)
{
    struct row {
        const char* setting;
        bool checking;
        const char* expected;
    };
    const row rows[] = {
        {nullptr, false, "aligned_ops 32"},
        {"0", false, "aligned_ops 32"},
        {"8", false, "aligned_ops 32"},
        {"48", false, "aligned_ops 32"},
        {"65536", false, "aligned_ops 32"},
        {"letters", false, "aligned_ops 32"},
        {" 32", false, "aligned_ops 32"},
        {"-32", false, "aligned_ops 32"},
        {"64", false, "aligned_ops 64"},
        {"+64", false, "aligned_ops 64"},
        {"16", false, "os_ops 16"},
        {"dlmalloc", false, "dlmalloc_ops 32"},
        {"DLMALLOC", false, "aligned_ops 32"},
        {"dlmalloc", true, "debug_ops 32"},
    };
    // Where mimalloc cannot tell its blocks, "dlmalloc" falls back to the header back-end.
    const bool mimalloc_usable = zrpal::mimalloc_heap_functions() != nullptr;
    for (const row& x : rows) {
        SCOPED_TRACE(std::string(x.setting != nullptr ? x.setting : "(unset)") +
                     (x.checking ? " checking" : ""));
        const std::string expected = std::strcmp(x.expected, "dlmalloc_ops 32") == 0 && !mimalloc_usable
                                         ? "aligned_ops 32"
                                         : x.expected;
        EXPECT_EXIT(create_from_the_environment(x.setting, x.checking), ::testing::ExitedWithCode(0),
                    ::testing::Eq(expected + "\n"));
    }
}

// Child: the published heap unpublished behind its back, then destroyed.
void destroy_an_unpublished_heap()
{
    ::setenv("ZR_DISABLE_TERMINATE_DIALOG", "1", 1);
    boost::shared_ptr<void> heap = mem::detail::aligned_heap_create(false, nullptr, nullptr);
    mem::aligned_heap::instance  = nullptr;
    heap.reset();
    std::exit(0);
}

TEST_F(AlignedHeapCreationDeath, DestroyingAHeapThatIsNotPublishedTerminates)
{
    EXPECT_EXIT(
        destroy_an_unpublished_heap(), ::testing::KilledBySignal(SIGABRT),
        ::testing::HasSubstr("aligned_heap::~aligned_heap() at fl/mem/alignment line 680:\ninstance\n"));
}

} // namespace
