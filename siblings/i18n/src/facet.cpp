/*
 * Builds the one locale that char16_t streams use, by adding three facets to the classic locale.
 * Its ctype facet sends the class queries and scans through classify() and the case changes
 * through map_case(), so the single-unit and range forms agree. Both helpers work on one UTF-16
 * unit at a time and keep no state.
 */
#include "zri18n/facet.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "zrcpp11compat/char16_facets.hpp"

namespace fl { namespace i18n { namespace facet {

namespace {

// Classes and case of UTF-16 units by their Unicode properties.
class unicode_ctype : public std::ctype<char16_t> {
public:
    // Zero references, by the standard facet convention, leaves deleting the facet to the last
    // locale that holds it.
    unicode_ctype() : std::ctype<char16_t>(std::size_t{0}) {}

protected:
    // True when c has at least one of the classes in m, so a combined mask such as alnum matches a
    // letter or a digit.
    bool do_is(mask m, char_type c) const override { return (classify(c) & m) != 0; }

    const char_type* do_is(const char_type* lo, const char_type* hi, mask* masks) const override
    {
        for (; lo < hi; ++lo, ++masks)
            *masks = classify(*lo);
        return hi;
    }

    const char_type* do_scan_is(mask m, const char_type* lo, const char_type* hi) const override
    {
        while (lo < hi && (classify(*lo) & m) == 0)
            ++lo;
        return lo;
    }

    const char_type* do_scan_not(mask m, const char_type* lo, const char_type* hi) const override
    {
        while (lo < hi && (classify(*lo) & m) != 0)
            ++lo;
        return lo;
    }

    char_type do_toupper(char_type c) const override { return map_case(c, &u_toupper); }
    char_type do_tolower(char_type c) const override { return map_case(c, &u_tolower); }

    const char_type* do_toupper(char_type* lo, const char_type* hi) const override
    {
        for (; lo < hi; ++lo)
            *lo = do_toupper(*lo);
        return hi;
    }

    const char_type* do_tolower(char_type* lo, const char_type* hi) const override
    {
        for (; lo < hi; ++lo)
            *lo = do_tolower(*lo);
        return hi;
    }

private:
    // Collects every class that applies: 'A' gets upper, alpha, xdigit and print, while '+' gets
    // print and punct. A surrogate is half a character, so it gets an empty mask.
    static mask classify(char_type c)
    {
        if (U16_IS_SURROGATE(c))
            return mask();
        const UChar32 code = c;
        mask result        = mask();
        if (u_isupper(code))
            result |= upper;
        if (u_islower(code))
            result |= lower;
        if (u_isalpha(code))
            result |= alpha;
        if (u_isdigit(code))
            result |= digit;
        if (u_isxdigit(code))
            result |= xdigit;
        if (u_isspace(code))
            result |= space;
        if (u_isblank(code))
            result |= blank;
        if (u_iscntrl(code))
            result |= cntrl;
        if (u_isprint(code))
            result |= print;
        // As in C: a punctuation character is a graphic one that is neither a letter nor a digit.
        if (u_isgraph(code) && !u_isalpha(code) && !u_isdigit(code))
            result |= punct;
        return result;
    }

    // Maps one unit to one unit, as the in-place range forms need: U+00FF becomes U+0178 in upper
    // case. A result that does not fit in 16 bits leaves the unit as it was.
    static char_type map_case(char_type c, UChar32 (*mapping)(UChar32))
    {
        if (U16_IS_SURROGATE(c))
            return c;
        const UChar32 mapped = mapping(c);
        return mapped <= 0xFFFF ? static_cast<char_type>(mapped) : c;
    }
};

} // namespace

const std::locale& get_global_std_locale()
{
    // The initializer runs once, even with concurrent first calls; if it throws, the next call
    // tries again.
    static const std::locale* const instance = [] {
        // Each step copies the locale before it and adds one facet. Locales share facets by
        // reference count, so the two intermediate ones can go away.
        const std::locale with_ctype(std::locale::classic(), new unicode_ctype);
        const std::locale with_numpunct(with_ctype, new std::numpunct<char16_t>);
        return new std::locale(with_numpunct, new std::num_put<char16_t>);
    }();
    return *instance;
}

}}} // namespace fl::i18n::facet
