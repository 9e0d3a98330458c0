// The locale of UTF-16 streams: its facets classify and map case by Unicode properties.
#include <cstdlib>
#include <locale>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zri18n/facet.hpp"

namespace {

using fl::i18n::facet::get_global_std_locale;
using mask = std::ctype_base::mask;

// Checks the one std::locale that gives char16_t streams their facets, which the standard library
// does not supply for that character type. The tests look at identity and presence of the facets,
// then at classification and case mapping through a table, and finally at the first call made by
// several threads together. Callers hold the locale by reference, so the same object has to come
// back each time.
TEST(GlobalStdLocale, CarriesTheFacetsOfUtf16Streams)
{
    const std::locale& locale = get_global_std_locale();
    EXPECT_EQ(&locale, &get_global_std_locale());
    EXPECT_TRUE(std::has_facet<std::ctype<char16_t>>(locale));
    EXPECT_TRUE(std::has_facet<std::numpunct<char16_t>>(locale));
    EXPECT_TRUE(std::has_facet<std::num_put<char16_t>>(locale));
    EXPECT_EQ(std::use_facet<std::numpunct<char16_t>>(locale).decimal_point(), u'.');
}

TEST(GlobalStdLocale, ClassifiesAndMapsCaseByUnicodeProperties)
{
    const auto& ctype = std::use_facet<std::ctype<char16_t>>(get_global_std_locale());
    struct Case {
        char16_t unit;
        mask is;
        mask is_not;
        char16_t upper;
        char16_t lower;
    };
    // Classes in neither mask are left unchecked. U+00DF keeps its form in upper case because its
    // full mapping, "SS", does not fit one unit. The lone lead surrogate 0xD83D belongs to no
    // class and maps to itself.
    const Case cases[] = {
        {u'a', mask(std::ctype_base::alpha | std::ctype_base::lower | std::ctype_base::xdigit),
         mask(std::ctype_base::upper | std::ctype_base::digit), u'A', u'a'},
        {u'\u00E9', mask(std::ctype_base::alpha | std::ctype_base::lower | std::ctype_base::print),
         std::ctype_base::punct, u'\u00C9', u'\u00E9'},
        {u'\u03A3', mask(std::ctype_base::alpha | std::ctype_base::upper), std::ctype_base::lower, u'\u03A3',
         u'\u03C3'},
        {u'\u0663', std::ctype_base::digit, std::ctype_base::alpha, u'\u0663', u'\u0663'},
        {u'\u3000', std::ctype_base::space, std::ctype_base::alpha, u'\u3000', u'\u3000'},
        {u'\u20AC', mask(std::ctype_base::punct | std::ctype_base::print), std::ctype_base::alpha, u'\u20AC',
         u'\u20AC'},
        {u'\t', mask(std::ctype_base::space | std::ctype_base::cntrl | std::ctype_base::blank),
         std::ctype_base::print, u'\t', u'\t'},
        {u'\u00DF', std::ctype_base::lower, std::ctype_base::upper, u'\u00DF', u'\u00DF'},
        {char16_t(0xD83D), mask(), mask(~mask()), char16_t(0xD83D), char16_t(0xD83D)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        // Tests one class bit at a time, so that a failure names the bit; the loop ends when the
        // bit is shifted out of the mask type.
        for (mask bit = 1; bit != 0; bit = mask(bit << 1)) {
            if (c.is & bit) {
                EXPECT_TRUE(ctype.is(bit, c.unit)) << "class " << bit;
            }
            if (c.is_not & bit) {
                EXPECT_FALSE(ctype.is(bit, c.unit)) << "class " << bit;
            }
        }
        mask table = 0;
        // The range form fills a table instead of answering yes or no, and must report at least
        // the classes required above.
        ctype.is(&c.unit, &c.unit + 1, &table);
        EXPECT_EQ(table & c.is, c.is);
        EXPECT_EQ(ctype.toupper(c.unit), c.upper);
        EXPECT_EQ(ctype.tolower(c.unit), c.lower);
    }
    // A single char widens as Latin-1, not as part of a UTF-8 sequence: byte E9 becomes U+00E9.
    EXPECT_EQ(ctype.widen('\xE9'), u'\u00E9');
    EXPECT_EQ(ctype.narrow(u'\u20AC', '?'), '?');
}

// In a child, so that the first call is the process's first, made by several threads at once.
TEST(GlobalStdLocaleDeathTest, FirstCallsFromSeveralThreadsGetOneLocale)
{
    // GoogleTest runs suites named DeathTest ahead of the others, so the child does not inherit a
    // locale built by the tests above. Each thread writes its own element of a vector sized
    // beforehand, which needs no lock.
    EXPECT_EXIT(
        {
            std::vector<const std::locale*> seen(8);
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < seen.size(); ++i)
                threads.emplace_back([&seen, i] { seen[i] = &get_global_std_locale(); });
            for (std::thread& t : threads)
                t.join();
            for (const std::locale* l : seen) {
                // Assertions in the child would not reach the parent; the exit code carries the
                // result.
                if (l != seen[0] || !std::has_facet<std::ctype<char16_t>>(*l))
                    std::exit(1);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
