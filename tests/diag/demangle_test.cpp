#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "../support/module_fixture.hpp"
#include "fl/diag/demangle.hpp"

namespace {

using foundation::core::diag::unknown_exception_name;
using foundation::core::diag::detail::demangle_typeid_name;

namespace inner {
template <class T>
struct holder {
};
} // namespace inner

TEST(DemangleTypeidName, ReadableNamesOfTypes)
{
    struct row {
        const char* name;
        std::string expected;
    };
    const row rows[] = {
        {typeid(std::out_of_range).name(), "std::out_of_range"},
        {typeid(int).name(), "int"},
        {typeid(inner::holder<long>).name(), "(anonymous namespace)::inner::holder<long>"},
        {"_ZN3foo3barEv", "foo::bar()"},
    };
    for (const row& x : rows) {
        EXPECT_EQ(demangle_typeid_name(x.name, false), x.expected);
        EXPECT_EQ(demangle_typeid_name(x.name, true), x.expected);
    }
}

TEST(DemangleTypeidName, NullEmptyAndUndecorableNames)
{
    EXPECT_EQ(demangle_typeid_name(nullptr, false), "");
    EXPECT_EQ(demangle_typeid_name("", false), "");
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        try {
            demangle_typeid_name(name, true);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "<null>");
        }
    }
    EXPECT_EQ(demangle_typeid_name("not a type name", false), "not a type name");
    try {
        demangle_typeid_name("not a type name", true);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "not a type name");
    }
}

// Nested pairs: the decorated name stays short (it repeats through substitutions), the readable
// one doubles with each level.
template <int N>
struct nested_pairs {
    using type = std::pair<typename nested_pairs<N - 1>::type, typename nested_pairs<N - 1>::type>;
};
template <>
struct nested_pairs<0> {
    using type = int;
};

TEST(DemangleTypeidName, NamesLongerThanTheBufferAreCut)
{
    const char* name = typeid(nested_pairs<7>::type).name();
    ASSERT_LT(std::strlen(name), 200u);
    const std::string readable = demangle_typeid_name(name, true);
    EXPECT_EQ(readable.size(), 1023u);
    EXPECT_EQ(readable.rfind("std::pair<std::pair<std::pair<", 0), 0u);
}

TEST(DemangleTypeidName, ConcurrentCallersGetWholeNames)
{
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int n = 0; n < 8; ++n)
        threads.emplace_back([&, n] {
            for (int i = 0; i < 200; ++i)
                if (demangle_typeid_name(typeid(inner::holder<std::string>).name(), false).find("holder<") ==
                    std::string::npos)
                    ++wrong[n];
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

struct local_error {};

TEST(UnknownExceptionName, NamesTheExceptionInFlight)
{
    EXPECT_EQ(unknown_exception_name(), nullptr) << "outside any handler";
    const char* first = nullptr;
    try {
        throw std::out_of_range("index");
    } catch (...) {
        first = unknown_exception_name();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, "std::out_of_range");
    }
    try {
        throw std::out_of_range("again");
    } catch (...) {
        EXPECT_EQ(unknown_exception_name(), first) << "one text per type, kept for the life of the process";
    }
    try {
        throw local_error();
    } catch (...) {
        EXPECT_STREQ(unknown_exception_name(), "(anonymous namespace)::local_error");
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_STREQ(unknown_exception_name(), "int");
    }
    EXPECT_STREQ(first, "std::out_of_range");
    EXPECT_EQ(unknown_exception_name(), nullptr);
}

TEST(UnknownExceptionName, ThreadsRacingOnNewTypesGetValidNames)
{
    std::vector<std::thread> threads;
    std::vector<std::string> names(8);
    for (int n = 0; n < 8; ++n)
        threads.emplace_back([&, n] {
            try {
                if (n % 2 == 0)
                    throw std::length_error("x");
                throw std::domain_error("y");
            } catch (...) {
                names[n] = unknown_exception_name();
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(names[n], n % 2 == 0 ? "std::length_error" : "std::domain_error");
}

TEST(UnknownExceptionNameDeathTest, NamesStayValidAfterTheirModuleIsUnloaded)
{
    // In a child: before the fix, the lookup after the unload read the unloaded module's type
    // information and faulted.
    EXPECT_EXIT(
        {
            std::string first;
            const char* kept = nullptr;
            {
                const zrfl_test::module_fixture module(ZRFL_FIXTURE_SET);
                try {
                    module.throw_own_exception();
                } catch (...) {
                    kept = unknown_exception_name();
                }
            }
            if (kept == nullptr || zrfl_test::is_loaded(ZRFL_FIXTURE_SET))
                std::_Exit(2);
            first = kept;
            try {
                throw std::underflow_error("after the unload");
            } catch (...) {
                if (std::string(unknown_exception_name()) != "std::underflow_error")
                    std::_Exit(3);
            }
            std::_Exit(first == "(anonymous namespace)::fixture_error" && first == kept ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
