// The completed char16_t facets: what libstdc++ leaves undefined, what the definitions do, and
// the formatting of a UTF-16 stream built on them. These tests pin the libstdc++ internals the
// definitions depend on: a libstdc++ that defines the members itself, or changes the facets'
// set-up, fails here first.
#include <dlfcn.h>

#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zrcpp11compat/char16_facets.hpp"

namespace {

using mask = std::ctype_base::mask;

// The classes the classic narrow facet gives `c`.
mask classic(char c)
{
    mask m = mask();
    std::use_facet<std::ctype<char>>(std::locale::classic()).is(&c, &c + 1, &m);
    return m;
}

std::locale utf16_locale()
{
    const std::locale with_ctype(std::locale::classic(), new std::ctype<char16_t>);
    const std::locale with_numpunct(with_ctype, new std::numpunct<char16_t>);
    return std::locale(with_numpunct, new std::num_put<char16_t>);
}

TEST(Char16Facets, LibstdcxxStillLeavesThemOut)
{
    EXPECT_FALSE(std::has_facet<std::ctype<char16_t>>(std::locale::classic()));
    EXPECT_FALSE(std::has_facet<std::numpunct<char16_t>>(std::locale::classic()));

    void* const libstdcxx = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libstdcxx, nullptr);
    for (const char* symbol : {
             "_ZNSt5ctypeIDsED2Ev",            // ctype<char16_t>::~ctype()
             "_ZNKSt5ctypeIDsE8do_widenEc",    // ctype<char16_t>::do_widen(char)
             "_ZNSt7__cxx118numpunctIDsED2Ev", // numpunct<char16_t>::~numpunct()
             "_ZNSt7__cxx118numpunctIDsE22_M_initialize_numpunctEP15__locale_struct", // set-up
         }) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(dlsym(libstdcxx, symbol), nullptr);
        EXPECT_NE(dlsym(RTLD_DEFAULT, symbol), nullptr);
    }
    dlclose(libstdcxx);
}

TEST(Char16Facets, StreamPadsEndsLinesAndPrintsNumbers)
{
    struct Case {
        const char* name;
        void (*write)(std::basic_ostream<char16_t>&);
        std::u16string expected;
    };
    const Case cases[] = {
        {"the measured line",
         [](std::basic_ostream<char16_t>& os) {
             os << std::setw(6) << std::setfill(u'*') << u"abc" << u' ' << 42 << u' ' << 3.5 << std::endl;
         },
         u"***abc 42 3.5\n"},
        {"signs, bases and booleans",
         [](std::basic_ostream<char16_t>& os) {
             os << -7 << u' ' << std::showpos << 7 << std::noshowpos << u' ' << std::hex << std::uppercase
                << 48879 << std::dec << u' ' << true << u' ' << std::boolalpha << false;
         },
         u"-7 +7 BEEF 1 false"},
        {"floating point",
         [](std::basic_ostream<char16_t>& os) {
             os << 1e100 << u' ' << std::fixed << std::setprecision(3) << -0.5 << u' ' << std::scientific
                << 1234.5;
         },
         u"1e+100 -0.500 1.234e+03"},
        {"no grouping", [](std::basic_ostream<char16_t>& os) { os << 1234567; }, u"1234567"},
        {"internal padding",
         [](std::basic_ostream<char16_t>& os) { os << std::setw(6) << std::internal << -42; }, u"-   42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::basic_ostringstream<char16_t> os;
        os.imbue(utf16_locale());
        c.write(os);
        EXPECT_TRUE(os.good());
        EXPECT_EQ(os.str(), c.expected);
    }
}

TEST(Char16Facets, CtypeFollowsTheClassicRules)
{
    const std::locale locale = utf16_locale();
    const auto& ctype        = std::use_facet<std::ctype<char16_t>>(locale);
    struct Case {
        char16_t unit;
        mask classes;
        char16_t upper;
        char16_t lower;
        char narrow;
    };
    const Case cases[] = {
        {u'a', classic('a'), u'A', u'a', 'a'},
        {u'Z', classic('Z'), u'Z', u'z', 'Z'},
        {u' ', classic(' '), u' ', u' ', ' '},
        {u'7', classic('7'), u'7', u'7', '7'},
        {u'\u00E9', mask(), u'\u00E9', u'\u00E9', '\xE9'},
        {u'\u20AC', mask(), u'\u20AC', u'\u20AC', '?'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        mask table = mask(~mask());
        ctype.is(&c.unit, &c.unit + 1, &table);
        EXPECT_EQ(table, c.classes);
        EXPECT_EQ(ctype.is(std::ctype_base::alpha, c.unit), (c.classes & std::ctype_base::alpha) != 0);
        EXPECT_EQ(ctype.toupper(c.unit), c.upper);
        EXPECT_EQ(ctype.tolower(c.unit), c.lower);
        EXPECT_EQ(ctype.narrow(c.unit, '?'), c.narrow);
    }

    std::u16string text = u"aB1 \u00E9";
    ctype.toupper(&text[0], text.data() + text.size());
    EXPECT_EQ(text, u"AB1 \u00E9");
    ctype.tolower(&text[0], text.data() + text.size());
    EXPECT_EQ(text, u"ab1 \u00E9");
    EXPECT_EQ(ctype.scan_is(std::ctype_base::digit, text.data(), text.data() + text.size()), text.data() + 2);
    EXPECT_EQ(ctype.scan_not(std::ctype_base::alpha, text.data(), text.data() + text.size()),
              text.data() + 2);

    const char bytes[] = "a\xE9";
    char16_t wide[2]   = {};
    ctype.widen(bytes, bytes + 2, wide);
    EXPECT_EQ(std::u16string(wide, 2), u"a\u00E9");
    char narrowed[3]       = {};
    const char16_t units[] = {u'a', u'\u00FF', u'\u0100'};
    ctype.narrow(units, units + 3, '?', narrowed);
    EXPECT_EQ(std::string(narrowed, 3), "a\xFF?");
}

TEST(Char16Facets, NumpunctHasTheClassicValues)
{
    const std::locale locale = utf16_locale();
    const auto& numpunct     = std::use_facet<std::numpunct<char16_t>>(locale);
    EXPECT_EQ(numpunct.decimal_point(), u'.');
    EXPECT_EQ(numpunct.thousands_sep(), u',');
    EXPECT_EQ(numpunct.grouping(), "");
    EXPECT_EQ(numpunct.truename(), u"true");
    EXPECT_EQ(numpunct.falsename(), u"false");
}

} // namespace
