// The out-of-memory exception: built and copied without allocating, caught as std::bad_alloc.
#include <new>
#include <string>

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include "../support/counting_allocator.hpp"
#include "fl/except/bad_alloc.hpp"

namespace {

using foundation::core::except::IException;
using foundation::core::except::IInternalException;
using foundation::core::except::detail::bad_alloc_impl;

TEST(BadAlloc, BuildingAndCopyingAllocateNothing)
{
    const zrfl_test::counting_allocations counter;
    {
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
        try {
            throw foundation::core::except::bad_alloc();
        } catch (const IException&) {
            caught_as_family = true;
        }
    } catch (const std::bad_alloc& e) {
        const char* text = e.what();
        EXPECT_STREQ(text, "bad allocation");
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
            e.rethrow();
        } catch (...) {
            pointer = boost::current_exception();
        }
        EXPECT_THROW(boost::rethrow_exception(pointer), std::bad_alloc);
    }
}

TEST(BadAlloc, WhatUnderAFailingAllocatorFallsBack)
{
    const auto e     = foundation::core::except::bad_alloc();
    const char* text = nullptr;
    {
        const zrfl_test::failing_allocations none;
        text = e.what();
    }
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text), "");
    // Nothing was cached: the text comes once memory is back.
    EXPECT_STREQ(e.what(), "bad allocation");
}

TEST(BadAlloc, RethrowOfTheMemberIsAnInternalException)
{
    const bad_alloc_impl::internal member;
    try {
        static_cast<const boost::exception_detail::clone_base&>(member).rethrow();
    } catch (const IInternalException& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
        EXPECT_NE(dynamic_cast<const std::bad_alloc*>(&e), nullptr);
        EXPECT_NE(dynamic_cast<const bad_alloc_impl::internal*>(&e), nullptr);
    }
}

} // namespace
