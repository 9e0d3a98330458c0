// The out-of-memory exception: built and copied without allocating, caught as std::bad_alloc.
#include <cstdio>
#include <new>
#include <string>

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include "../support/counting_allocator.hpp"
#include "fl/except/bad_alloc.hpp"

namespace {

using foundation::core::except::Exception;
using foundation::core::except::IException;
using foundation::core::except::IInternalException;
using foundation::core::except::detail::bad_alloc_impl;

TEST(BadAlloc, BuildingAndCopyingAllocateNothing)
{
    const zrfl_test::counting_allocations counter;
    {
        // Allocations fail while this object lives. The inner block ends before the check, because
        // the test framework may need memory itself.
        const zrfl_test::failing_allocations none;
        auto e    = foundation::core::except::bad_alloc();
        auto copy = e;
        copy      = e;
        (void)copy;
    }
    EXPECT_EQ(counter.allocations(), 0);
}

TEST(BadAlloc, CaughtAsStdBadAllocNotAsTheFamily)
{
    bool caught_as_family = false;
    try {
        // The inner handler gets the first chance. If the exception belonged to the family, it
        // would be consumed there and never reach the std::bad_alloc handler outside.
        try {
            throw foundation::core::except::bad_alloc();
        } catch (const IException&) {
            caught_as_family = true;
        }
    } catch (const std::bad_alloc& e) {
        const char* text = e.what();
        EXPECT_STREQ(text, "bad allocation");
        // Equal pointers, not just equal texts: the second call returns the text kept by the
        // first.
        EXPECT_EQ(e.what(), text);
    }
    EXPECT_FALSE(caught_as_family);
}

TEST(BadAlloc, CaughtThroughItsBoostAndImplementationTypes)
{
    try {
        throw foundation::core::except::bad_alloc();
    } catch (const boost::exception_detail::clone_base& e) {
        EXPECT_NE(dynamic_cast<const bad_alloc_impl*>(&e), nullptr);
        boost::exception_ptr pointer;
        try {
            // Rethrowing from inside the handler makes a new current exception for Boost to clone,
            // and the pointer must still yield something caught as std::bad_alloc.
            e.rethrow();
        } catch (...) {
            pointer = boost::current_exception();
        }
        EXPECT_THROW(boost::rethrow_exception(pointer), std::bad_alloc);
    }
}

TEST(BadAlloc, WhatUnderAFailingAllocatorFallsBack)
{
    // Built while memory is available, so only the making of the text meets the failure.
    const auto e     = foundation::core::except::bad_alloc();
    const char* text = nullptr;
    {
        const zrfl_test::failing_allocations none;
        text = e.what();
    }
    ASSERT_NE(text, nullptr);
    // The wording of the fallback is left open; it only has to exist and not be empty.
    EXPECT_NE(std::string(text), "");
    // Nothing was cached: the text comes once memory is back.
    EXPECT_STREQ(e.what(), "bad allocation");
}

TEST(BadAlloc, RethrowOfTheMemberIsAnInternalException)
{
    // The thrown type stays outside the family, while this nested type belongs to it and is what a
    // rethrow of the member delivers.
    const bad_alloc_impl::internal member;
    try {
        // Called through the Boost interface, the virtual rethrow must still throw the full nested
        // type, as the casts below confirm.
        static_cast<const boost::exception_detail::clone_base&>(member).rethrow();
    } catch (const IInternalException& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
        EXPECT_NE(dynamic_cast<const std::bad_alloc*>(&e), nullptr);
        EXPECT_NE(dynamic_cast<const bad_alloc_impl::internal*>(&e), nullptr);
    }
}

TEST(BadAlloc, SelfAssignmentKeepsTheInformation)
{
    auto e = foundation::core::except::bad_alloc();
    bad_alloc_impl::internal member;
    ASSERT_STREQ(e.what(), "bad allocation"); // each alone holds its error information
    ASSERT_STREQ(member.what(), "bad allocation");
    // The references keep compilers from warning about plain self-assignment. With a single holder
    // of the information, releasing the target's share before taking the source's would destroy
    // the text.
    auto& e_alias                     = e;
    bad_alloc_impl::internal& m_alias = member;
    e                                 = e_alias;
    member                            = m_alias;
    member                            = std::move(m_alias);
    EXPECT_STREQ(e.what(), "bad allocation");
    EXPECT_STREQ(member.what(), "bad allocation");
}

// An out-of-memory member of the family as a client makes one concrete.
class OutOfMemory : public Exception<IInternalException, std::bad_alloc> {
public:
    OutOfMemory() = default;
    // Hands the standard error to the base, which has to take over its text as well as its type.
    explicit OutOfMemory(const std::bad_alloc& e) : Exception(e) {}
    // Returns a new heap copy owned by the caller; Boost uses it to keep an exception beyond its
    // handler.
    const boost::exception_detail::clone_base* clone() const override { return new OutOfMemory(*this); }
    void rethrow() const override { throw *this; }
};

// A subclass whose text lives in the object itself.
class OwnText : public std::bad_alloc {
public:
    // Cuts the text to 31 characters and always terminates it; the text used here has 14.
    explicit OwnText(const char* text) { std::snprintf(text_, sizeof text_, "%s", text); }
    const char* what() const noexcept override { return text_; }

private:
    char text_[32];
};

TEST(BadAlloc, DerivedStandardErrorsKeepTheirOwnText)
{
    const std::bad_array_new_length array_length;
    // The wording belongs to the standard library in use, so it is read at run time instead of
    // being written out.
    const std::string array_text = array_length.what();
    const OutOfMemory from_plain{std::bad_alloc()};
    const OutOfMemory from_array_length{array_length};
    // The source dies when the lambda returns, and its what() points into the object itself.
    // Keeping that pointer instead of the characters would leave it dangling.
    OutOfMemory copy = [] {
        const OwnText source("pool exhausted");
        return OutOfMemory(source); // the text outlives its source
    }();
    const OutOfMemory default_built;
    EXPECT_STREQ(default_built.what(), "bad allocation");
    // A plain std::bad_alloc counts as having no text of its own, so the family's wording appears
    // whatever the runtime's what() says.
    EXPECT_STREQ(from_plain.what(), "bad allocation");
    EXPECT_EQ(from_array_length.what(), array_text);
    EXPECT_EQ(from_array_length.ToUstring(), std::u16string(array_text.begin(), array_text.end()));
    EXPECT_STREQ(copy.what(), "pool exhausted");
}

} // namespace
