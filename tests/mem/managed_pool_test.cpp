// Managed pools as callers create them: their kind follows the memory manager's `pooling` feature.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fl/mem/managed_pool.hpp"

namespace {

namespace mem = foundation::core::mem;

// Child program: the memory manager built from VELDAR_MEM_MGR = `options` (null: unset); reports
// whether a new pool carved two chunks out of one block and gave that block back.
void report_pool_kind(const char* options)
{
    if (options != nullptr)
        ::setenv("VELDAR_MEM_MGR", options, 1);
    else
        ::unsetenv("VELDAR_MEM_MGR");
    const auto pool   = mem::create_managed_pool(8, 4);
    char* const first = static_cast<char*>(pool->allocate());
    char* const next  = static_cast<char*>(pool->allocate());
    pool->deallocate(next);
    pool->deallocate(first);
    std::fprintf(stderr, "adjacent=%d released=%d\n", next == first + 8, pool->release());
    std::exit(first != nullptr && next != nullptr ? 0 : 1);
}

// The memory manager reads its options once per process: each case in a child of its own.
TEST(ManagedPool, TheKindFollowsThePoolingFeature)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct setting {
        const char* options;
        bool pooled;
    };
    const setting cases[] = {
        {nullptr, true},      {"", true},
        {"release", true},    {"default", true},
        {"pooling", true},    {"off,pooling", true},
        {"off", false},       {"debug", false},
        {"fastdebug", false}, {"release,nopooling", false},
        {"leakcheck", false}, {"nopooling,pooling", true},
    };
    for (const setting& c : cases) {
        SCOPED_TRACE(c.options != nullptr ? c.options : "(unset)");
        EXPECT_EXIT(report_pool_kind(c.options), testing::ExitedWithCode(0),
                    c.pooled ? "^adjacent=1 released=1\n$" : "^adjacent=0 released=0\n$");
    }
}

} // namespace
