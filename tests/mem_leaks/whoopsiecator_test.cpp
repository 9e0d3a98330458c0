/*
 * Checks when an allocator that fails on purpose throws std::bad_alloc: at its calls 1, 3, 6, 10
 * and so on, with one more success between failures each time. pattern() turns a run of calls into
 * a string of dots and x's, which the tests compare with the expected sequence. Copies share one
 * count, also across value types and inside a container, so a call through one moves the next
 * failure of the others.
 */
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "fl/test/whoopsiecator.hpp"

namespace {

using foundation::core::test::whoopsiecator;

// Whether each of the next `n` allocations through `alloc` succeeds ('.') or fails ('x').
template <class T>
std::string pattern(whoopsiecator<T>& alloc, int n)
{
    std::string seen;
    for (int i = 0; i < n; ++i) {
        try {
            // The block is released at once; only allocations advance the sequence.
            T* block = alloc.allocate(1);
            alloc.deallocate(block, 1);
            seen += '.';
        } catch (const std::bad_alloc&) {
            seen += 'x';
        }
    }
    return seen;
}

TEST(Whoopsiecator, FailsAtTheTriangularNumbers)
{
    whoopsiecator<int> fresh;
    // Calls 1, 3, 6, 10 and 15 fail.
    EXPECT_EQ(pattern(fresh, 16), "x.x..x...x....x.");
}

TEST(Whoopsiecator, CopiesAndReboundCopiesShareOneSequence)
{
    whoopsiecator<int> original;
    whoopsiecator<int> copy(original);
    whoopsiecator<double> rebound(original);
    whoopsiecator<int> independent;
    EXPECT_EQ(pattern(original, 1), "x");
    // Calls 2 and 3 of the shared count; the rebound copy then makes calls 4 to 6.
    EXPECT_EQ(pattern(copy, 2), ".x");
    EXPECT_EQ(pattern(rebound, 3), "..x");
    EXPECT_EQ(pattern(independent, 3), "x.x");
}

TEST(Whoopsiecator, NodesAndBucketsOfAContainerCountInTheSequence)
{
    whoopsiecator<void> alloc;
    using map = boost::unordered_map<int, int, boost::hash<int>, std::equal_to<int>,
                                     whoopsiecator<std::pair<const int, int>>>;
    map blocks(0, boost::hash<int>(), std::equal_to<int>(), alloc);
    int failures = 0;
    for (int key = 0; key < 20; ++key) {
        try {
            blocks.emplace(key, key);
        } catch (const std::bad_alloc&) {
            ++failures;
        }
    }
    // The allocator handed to the map continues where the map left it: it fails again only after
    // as many successes as there have been failures.
    whoopsiecator<char> continued(alloc);
    // With 3 failures, at calls 1, 3 and 6, the next are 10 and 15. Five calls starting anywhere
    // from 7 to 10 meet exactly one of them.
    const std::string next = pattern(continued, failures + 2);
    EXPECT_EQ(next.find('x'), next.rfind('x'));
    EXPECT_NE(next.find('x'), std::string::npos);
    EXPECT_LT(blocks.size(), 20u);
    EXPECT_GT(failures, 1);
}

TEST(Whoopsiecator, ARequestBeyondMaxSizeThrowsWithoutCounting)
{
    whoopsiecator<std::uint64_t> alloc;
    EXPECT_EQ(alloc.max_size(), std::size_t(-1) / 8);
    // One element more would need a byte count that overflows std::size_t. The request is refused
    // before it counts, so call 1 is still to come.
    EXPECT_THROW(alloc.allocate(alloc.max_size() + 1), std::bad_alloc);
    EXPECT_EQ(pattern(alloc, 3), "x.x");
}

} // namespace
