// Whole-text converters, and the one that turns file-system paths as the system gives them
// (wide strings: UTF-32 here) into UTF-16.
#pragma once

#include <string>

#include "zri18n/config.hpp"

namespace fl { namespace i18n {

// Converts a whole text of code units `From` into code units `To`. Keeps no state between calls.
template <class To, class From>
class ZRI18N_API converter {
public:
    virtual ~converter();

    std::basic_string<To> convert(const std::basic_string<From>& text) const { return do_convert(text); }

protected:
    converter()                            = default;
    converter(const converter&)            = default;
    converter& operator=(const converter&) = default;

    virtual std::basic_string<To> do_convert(const std::basic_string<From>& text) const = 0;
};

extern template class converter<char16_t, wchar_t>;

}} // namespace fl::i18n

namespace fl { namespace filesystem {

// A wide path (each wchar_t one UTF-32 code point) to UTF-16. With `substitute` true, a value
// that is no Unicode scalar value (a surrogate, above U+10FFFF, negative) becomes U+FFFD; with
// `substitute` false, convert() throws std::range_error at such a value. Allocates; throws
// std::bad_alloc. Thread-safe (no state).
class ZRI18N_API codecvt_filesystem_to_ustring : public i18n::converter<char16_t, wchar_t> {
public:
    explicit codecvt_filesystem_to_ustring(bool substitute);
    ~codecvt_filesystem_to_ustring() override;

protected:
    std::u16string do_convert(const std::wstring& text) const override;

private:
    bool substitute_;
};

}} // namespace fl::filesystem
