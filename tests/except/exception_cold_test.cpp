// A cached narrow text is read without allocating, in its cold case: the first read in the process
// and the first read on a new thread.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../support/cold_calls.hpp"
#include "fl/except/exception.hpp"

namespace {

using foundation::core::except::Exception;
using foundation::core::except::IInternalException;

class InternalError : public Exception<IInternalException, std::exception> {
public:
    explicit InternalError(const std::exception& e) : Exception(e) {}
    const boost::exception_detail::clone_base* clone() const override { return new InternalError(*this); }
    void rethrow() const override { throw *this; }
};

// Reads the text of `e` through both of its bases; aborts when it is not "cached text".
void read_text(const InternalError& e)
{
    const std::exception& standard   = e;
    const IInternalException& family = e;
    if (std::strcmp(standard.what(), "cached text") != 0 || family.what() != standard.what())
        std::abort();
}

TEST(ExceptionColdCase, ACachedTextIsReadWithoutAllocatingOnANewThread)
{
    const InternalError e{std::runtime_error("cached text")};
    e.what();
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { read_text(e); }), 0);
}

TEST(ExceptionColdCase, ACachedTextIsReadWithoutAllocatingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const InternalError e{std::runtime_error("cached text")};
            e.what();
            zrfl_test::exit_with_allocations_of([&] { read_text(e); });
        },
        ::testing::ExitedWithCode(0), "allocations=0");
}

} // namespace
