/*
 * Checks fixed_string, relative_module_name and the symbol_handler singleton through their
 * observable results. The string test drives edits up to the exact capacity, then uses a shared
 * helper to check that refused edits change nothing. The lookup test runs a table of paths against
 * one loaded fixture module. The handler test nests two frame_symbol_info objects and watches the
 * session count rise and fall with their lifetimes, so it needs no other listing alive in the
 * process when it starts.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "../support/module_fixture.hpp"
#include "fl/diag/fixed_string.hpp"
#include "fl/diag/frame_symbol_info.hpp"
#include "fl/diag/symbol_handler.hpp"
#include "fl/diag/symbols.hpp"

namespace {

using foundation::core::diag::detail::fixed_string;
using foundation::core::diag::detail::frame_symbol_info;
using foundation::core::diag::detail::relative_module_name;
using foundation::core::diag::detail::symbol_handler;

// Runs one edit that must throw, then checks that the string still holds its old text.
template <std::size_t N>
void expect_overflow_leaves(fixed_string<N>& s, const std::string& before,
                            void (*operation)(fixed_string<N>&))
{
    try {
        operation(s);
        // This failure is not fatal, so the state checks below still run when nothing was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "Fixed-length string overflow");
    }
    EXPECT_EQ(std::string(s.c_str()), before);
    // Checked apart from the text, since c_str() compares equal up to the terminator even if the
    // stored size has changed.
    EXPECT_EQ(s.size(), before.size());
}

TEST(FixedString, EditsWithinCapacityAndRefusesToOverflow)
{
    const char text[] = "abcdef";
    fixed_string<8> s(text, text + 3);
    EXPECT_STREQ(s.c_str(), "abc");
    s.append("de");
    s.insert(0, "<", 1);
    s.replace(1, 2, "XYZ", 3);
    EXPECT_STREQ(s.c_str(), "<XYZcde");
    EXPECT_EQ(s.size(), 7u);
    fixed_string<8> copy(s);
    // Seven characters plus one fill the capacity of 8 exactly, so the terminator does not count
    // towards it.
    copy.append("!");
    EXPECT_STREQ(copy.c_str(), "<XYZcde!");
    EXPECT_STREQ(fixed_string<50>(50, ' ').c_str(), std::string(50, ' ').c_str());

    // The explicit <8> is needed: with N left to deduction, a lambda would not convert to the
    // function pointer parameter.
    expect_overflow_leaves<8>(copy, "<XYZcde!", [](fixed_string<8>& x) { x.append("?"); });
    expect_overflow_leaves<8>(copy, "<XYZcde!", [](fixed_string<8>& x) { x.insert(3, "??", 2); });
    // Replacing one character by two would give 8 - 1 + 2 = 9, one over.
    expect_overflow_leaves<8>(copy, "<XYZcde!", [](fixed_string<8>& x) { x.replace(0, 1, "??", 2); });
    expect_overflow_leaves<8>(copy, "<XYZcde!", [](fixed_string<8>& x) {
        const char nine[] = "123456789";
        x.assign(nine, nine + 9);
    });
    EXPECT_THROW((fixed_string<4>(5, 'x')), std::length_error);
}

TEST(RelativeModuleName, FollowsTheBaseNameRule)
{
    const zrfl_test::module_fixture set(ZRFL_FIXTURE_SET);
    const void* base = foundation::core::diag::symbols::getModuleAddress(set.code_address());
    // A null base is itself a case that finds nothing, so the table would mean little without
    // this.
    ASSERT_NE(base, nullptr);
    const std::string long_base(257, 'b');
    struct row {
        const char* what;
        std::string path;
        const void* base;
        bool found;
    };
    // The 243-character row has a base name below the 257 of the row before it; it is the symbol
    // name built from it that grows too long.
    const row rows[] = {
        {"the module's own path", set.path(), base, true},
        {"only the file name counts", "/somewhere/else/libzrfl_fixture_set.so.1.2", base, true},
        {"no directory", "libzrfl_fixture_set", base, true},
        {"the case is kept", "/x/LIBZRFL_FIXTURE_SET.so", base, false},
        {"a base name of 257 characters", "/x/" + long_base + ".so", base, false},
        {"a symbol name over 256 characters", "/x/" + std::string(243, 'c'), base, false},
        {"no base address", set.path(), nullptr, false},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        const char* text = relative_module_name(x.path.c_str(), x.base);
        EXPECT_EQ(text != nullptr, x.found);
        if (text != nullptr) {
            EXPECT_STREQ(text, "fixtures/relative/module");
        }
    }
    EXPECT_EQ(relative_module_name(nullptr, base), nullptr);
}

TEST(SymbolHandler, SessionsAreCountedSoOneListingNeverStripsAnother)
{
    symbol_handler& handler = symbol_handler::get();
    EXPECT_EQ(&handler, &symbol_handler::get());
    {
        const std::lock_guard<foundation::core::diag::windows::safe_mutex> guard(handler.lock());
        EXPECT_EQ(handler.sessions(), 0u);
        EXPECT_FALSE(handler.initialised());
    }
    const void* frames[] = {reinterpret_cast<const void*>(&relative_module_name)};
    {
        // The range holds one frame, so the first step() succeeds and the second returns false.
        frame_symbol_info outer(frames, frames + 1);
        {
            frame_symbol_info inner(frames, frames + 1);
            EXPECT_EQ(handler.sessions(), 2u);
        }
        EXPECT_EQ(handler.sessions(), 1u);
        // The count falls from 2 to 1 when the inner object is destroyed, and cleanup must wait
        // until it reaches 0.
        EXPECT_TRUE(handler.initialised()) << "the inner listing's end cleaned up the outer's session";
        ASSERT_TRUE(outer.step());
        EXPECT_TRUE(outer.symbol_found());
        EXPECT_STREQ(outer.symbol_name(),
                     "foundation::core::diag::detail::relative_module_name(char const*, void const*)");
        EXPECT_TRUE(outer.module_known());
        EXPECT_FALSE(outer.step());
    }
    EXPECT_EQ(handler.sessions(), 0u);
    EXPECT_FALSE(handler.initialised());
    EXPECT_NE(std::string(handler.search_path()).find("/tests/diag"), std::string::npos)
        << handler.search_path();
}

} // namespace
