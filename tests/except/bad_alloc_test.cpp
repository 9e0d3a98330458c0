// The out-of-memory exception: built and copied without allocating, caught as std::bad_alloc.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include "fl/except/bad_alloc.hpp"

namespace {

// Every allocation of this program goes through these: they count, and fail while asked to.
std::atomic<long> allocations{0};
thread_local bool fail_allocations = false;

void* allocate(std::size_t size)
{
    if (fail_allocations)
        throw std::bad_alloc();
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using foundation::core::except::IException;
using foundation::core::except::IInternalException;
using foundation::core::except::detail::bad_alloc_impl;

struct failing_allocator {
    failing_allocator() { fail_allocations = true; }
    ~failing_allocator() { fail_allocations = false; }
};

TEST(BadAlloc, BuildingAndCopyingAllocateNothing)
{
    const long before = allocations.load();
    {
        failing_allocator none;
        auto e    = foundation::core::except::bad_alloc();
        auto copy = e;
        copy      = e;
        (void)copy;
    }
    EXPECT_EQ(allocations.load(), before);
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
        failing_allocator none;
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
