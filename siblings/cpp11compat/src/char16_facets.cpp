// Definitions of the members of std::ctype<char16_t> and std::numpunct<char16_t> that libstdc++
// declares and leaves undefined (see zrcpp11compat/char16_facets.hpp).
#include "zrcpp11compat/char16_facets.hpp"

#include <cstddef>

namespace std {

namespace {

// Binds the facet once, on first use. The classic locale lasts for the whole program, so the
// reference stays valid for later calls.
const ctype<char>& classic_narrow_ctype()
{
    static const ctype<char>& facet = use_facet<ctype<char>>(locale::classic());
    return facet;
}

// Guards the narrowing casts to char below: without it U+0141 would be cut to 0x41 and be
// classified as the letter A.
bool is_ascii(char16_t c)
{
    return c < 0x80;
}

} // namespace

template <>
ctype<char16_t>::~ctype()
{
}

template <>
bool ctype<char16_t>::do_is(mask m, char16_t c) const
{
    return is_ascii(c) && classic_narrow_ctype().is(m, static_cast<char>(c));
}

template <>
const char16_t* ctype<char16_t>::do_is(const char16_t* lo, const char16_t* hi, mask* masks) const
{
    const ctype<char>& narrow = classic_narrow_ctype();
    for (; lo < hi; ++lo, ++masks) {
        const char c = static_cast<char>(*lo);
        // The one-character range makes the narrow facet store the complete mask of c in *masks.
        // For other units c may be a truncated value, so it is not used and the mask is cleared.
        if (is_ascii(*lo))
            narrow.is(&c, &c + 1, masks);
        else
            *masks = mask();
    }
    return hi;
}

template <>
const char16_t* ctype<char16_t>::do_scan_is(mask m, const char16_t* lo, const char16_t* hi) const
{
    // Gives hi when no unit matches, which includes an empty range.
    while (lo < hi && !do_is(m, *lo))
        ++lo;
    return lo;
}

template <>
const char16_t* ctype<char16_t>::do_scan_not(mask m, const char16_t* lo, const char16_t* hi) const
{
    // A unit from U+0080 up belongs to no class, so the scan stops at it whatever m is.
    while (lo < hi && do_is(m, *lo))
        ++lo;
    return lo;
}

template <>
char16_t ctype<char16_t>::do_toupper(char16_t c) const
{
    return is_ascii(c) ? static_cast<char16_t>(classic_narrow_ctype().toupper(static_cast<char>(c))) : c;
}

template <>
const char16_t* ctype<char16_t>::do_toupper(char16_t* lo, const char16_t* hi) const
{
    // Converts in place, one unit to one unit, so the length of the range never changes.
    for (; lo < hi; ++lo)
        *lo = do_toupper(*lo);
    return hi;
}

template <>
char16_t ctype<char16_t>::do_tolower(char16_t c) const
{
    return is_ascii(c) ? static_cast<char16_t>(classic_narrow_ctype().tolower(static_cast<char>(c))) : c;
}

template <>
const char16_t* ctype<char16_t>::do_tolower(char16_t* lo, const char16_t* hi) const
{
    for (; lo < hi; ++lo)
        *lo = do_tolower(*lo);
    return hi;
}

template <>
char16_t ctype<char16_t>::do_widen(char c) const
{
    // The step through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes U+00E9, not U+FFE9.
    return static_cast<char16_t>(static_cast<unsigned char>(c));
}

template <>
const char* ctype<char16_t>::do_widen(const char* lo, const char* hi, char16_t* to) const
{
    for (; lo < hi; ++lo, ++to)
        *to = do_widen(*lo);
    return hi;
}

template <>
char ctype<char16_t>::do_narrow(char16_t c, char fallback) const
{
    // U+00E9 gives byte 0xE9, while U+20AC gives the fallback.
    return c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : fallback;
}

template <>
const char16_t* ctype<char16_t>::do_narrow(const char16_t* lo, const char16_t* hi, char fallback,
                                           char* to) const
{
    for (; lo < hi; ++lo, ++to)
        *to = do_narrow(*lo, fallback);
    return hi;
}

// The texts are static: the cache owns none of them (_M_allocated stays false).
template <>
void numpunct<char16_t>::_M_initialize_numpunct(__c_locale)
{
    // A cache handed to the constructor is already in _M_data and is filled in place; only a null
    // pointer leads to an allocation.
    if (!_M_data)
        _M_data = new __numpunct_cache<char16_t>;
    _M_data->_M_grouping       = "";
    _M_data->_M_grouping_size  = 0;
    _M_data->_M_use_grouping   = false;
    _M_data->_M_decimal_point  = u'.';
    _M_data->_M_thousands_sep  = u',';
    _M_data->_M_truename       = u"true";
    // The sizes count units without the terminator and must change together with the texts.
    _M_data->_M_truename_size  = 4;
    _M_data->_M_falsename      = u"false";
    _M_data->_M_falsename_size = 5;
    // Widens the narrow digit and sign tables unit by unit, keeping their order, because number
    // formatting and parsing pick atoms by index.
    for (std::size_t i = 0; i < __num_base::_S_oend; ++i)
        _M_data->_M_atoms_out[i] = static_cast<char16_t>(__num_base::_S_atoms_out[i]);
    for (std::size_t i = 0; i < __num_base::_S_iend; ++i)
        _M_data->_M_atoms_in[i] = static_cast<char16_t>(__num_base::_S_atoms_in[i]);
}

template <>
numpunct<char16_t>::~numpunct()
{
    // The facet owns the cache block itself, though not the literals it points to.
    delete _M_data;
}

} // namespace std
