/*
 * Checks how zrpal turns the type names of the C++ runtime into readable text, and how it reports
 * the type of the exception being handled. The demangling table uses the encoding of the Itanium
 * C++ ABI, the form typeid gives here too. The exception tests nest handlers to see which type is
 * current, then count allocations on a new thread and in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include "counting_allocator.hpp"
#include "zrpal/windows.hpp"

namespace {

struct local_type {};

TEST(DemangleName, ReadableFormsOfDecoratedNames)
{
    struct row {
        const char* name;
        const char* readable; // null: refused
    };
    const row rows[] = {
        {"St12out_of_range", "std::out_of_range"},
        {"i", "int"},
        {"_ZN3foo3barEv", "foo::bar()"},
        {typeid(local_type).name(), "(anonymous namespace)::local_type"},
        {"not a decorated name", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.name != nullptr ? x.name : "(null)");
        // The caller owns the returned text. A refused name gives null, which free accepts, so
        // both kinds of row share one cleanup.
        char* text = zrpal::demangle_name(x.name);
        if (x.readable == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, x.readable);
        std::free(text);
    }
}

TEST(CurrentExceptionTypeName, TheInnermostHandlersType)
{
    EXPECT_EQ(zrpal::current_exception_type_name(), nullptr) << "outside any handler";
    try {
        throw std::out_of_range("outer");
    } catch (...) {
        EXPECT_STREQ(zrpal::current_exception_type_name(), typeid(std::out_of_range).name());
        try {
            throw 7;
        } catch (...) {
            EXPECT_STREQ(zrpal::current_exception_type_name(), "i");
        }
        // Leaving the inner handler makes the outer exception current again.
        EXPECT_STREQ(zrpal::current_exception_type_name(), typeid(std::out_of_range).name());
    }
    EXPECT_EQ(zrpal::current_exception_type_name(), nullptr);
}

// Reads the name of a thrown int while counting allocations (the throw itself allocates).
bool names_without_allocating()
{
    try {
        throw 1;
    } catch (...) {
        // Built inside the handler, after the throw has allocated, so that cost stays out of the
        // count. The string made below from a one-letter name fits the string's inline buffer and
        // adds nothing.
        const zrfl_test::counting_allocations counter;
        const char* name = zrpal::current_exception_type_name();
        return name != nullptr && std::string(name) == "i" && counter.allocations() == 0;
    }
}

TEST(CurrentExceptionTypeNameDeathTest, NeverAllocatesNotEvenTheFirstTime)
{
    bool on_a_new_thread = false;
    std::thread([&] { on_a_new_thread = names_without_allocating(); }).join();
    EXPECT_TRUE(on_a_new_thread);
    // The first call in a process: a child that runs this test alone.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(names_without_allocating() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
