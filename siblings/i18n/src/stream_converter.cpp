/*
 * Converts text piece by piece through ICU: bytes of an encoding to UTF-16, UTF-16 to bytes, or
 * UTF-8 bytes to another encoding by way of a UTF-16 pivot buffer. The constructors open the
 * converters, and the three do_convert methods share one loop that moves the caller's `from` and
 * `to` pointers forward. ICU's converters and the pivot keep unfinished characters between calls,
 * although the methods are const, so one object serves one text at a time and do_reset_state comes
 * before an unrelated one. Failures reach the caller as exceptions.
 */
#include "zri18n/stream_converter.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace fl { namespace i18n {

template <class To, class From>
stream_converter<To, From>::~stream_converter() = default;

// The destructor template is defined in this source alone, so a converter between another pair of
// unit types needs its own line here to link.
template class stream_converter<char16_t, char>;
template class stream_converter<char, char16_t>;
template class stream_converter<char, char>;

namespace detail {
void converter_closer::operator()(UConverter* converter) const noexcept
{
    ucnv_close(converter);
}
} // namespace detail

namespace {

// ICU takes windows of at most 2^31 - 1 units; the converters hand it at most this much at once.
constexpr std::ptrdiff_t window_limit = std::ptrdiff_t{1} << 28;

// Turns a failed ICU status into an exception; ICU's warnings count as success and pass.
void check(UErrorCode status, UConverter* converter)
{
    if (U_SUCCESS(status))
        return;
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    // A stopped converter may still hold part of a character, which would otherwise run into the
    // next text.
    ucnv_reset(converter);
    // These three statuses blame the text itself. std::range_error derives from
    // std::runtime_error, so a caller telling the two apart must catch it first.
    if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND || status == U_TRUNCATED_CHAR_FOUND)
        throw std::range_error(std::string("ill-formed or unmappable text (") + u_errorName(status) + ")");
    throw std::runtime_error(std::string("text conversion failed: ") + u_errorName(status));
}

detail::converter_ptr open_converter(const std::string& encoding, bool substitute)
{
    UErrorCode status = U_ZERO_ERROR;
    // For a null name ICU opens its default converter, so an empty encoding is accepted.
    detail::converter_ptr converter(ucnv_open(encoding.empty() ? nullptr : encoding.c_str(), &status));
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    // c_str() ends at the first NUL for ICU: "UTF-8", a NUL and more text would open as UTF-8, so
    // such names are refused here.
    if (U_FAILURE(status) || !converter || encoding.find('\0') != std::string::npos)
        throw std::invalid_argument("no converter for the encoding \"" + encoding + "\"");
    // ICU substitutes by default; the stop callbacks make it report bad text instead. Both
    // directions are set because the callers use the converter in either one.
    if (!substitute) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        check(status, converter.get());
    }
    return converter;
}

// The end of the window that starts at `begin`: at most window_limit units before `end`.
template <class T>
T* window_end(T* begin, T* end)
{
    // The distance is compared first, since begin + window_limit may lie beyond the buffer. With
    // 2^28 + 5 units left, this window has 2^28 and the next one 5.
    return end - begin > window_limit ? begin + window_limit : end;
}

// Runs `step(to_end, from_end, flush)` over windows of the input and output until the input is
// taken (0) or the output window is full (1). `step` reports ICU's status.
template <class To, class From, class Step>
std::size_t convert_in_windows(To** to, To* to_end, const From** from, const From* from_end, bool flush,
                               UConverter* converter, Step step)
{
    for (;;) {
        To* const out_end        = window_end(*to, to_end);
        const From* const in_end = window_end(*from, from_end);
        UErrorCode status        = U_ZERO_ERROR;
        // Flushing before the last window would report a character split between two windows as
        // truncated.
        step(out_end, in_end, flush && in_end == from_end, status);
        // Tested before check(), as a full output is no failure. It may be just the window that is
        // full, with *to still short of to_end; the caller calls again either way.
        if (status == U_BUFFER_OVERFLOW_ERROR)
            return 1;
        check(status, converter);
        if (in_end == from_end)
            return 0;
        // Input remains but the output is exactly full.
        if (*to == to_end)
            return 1;
    }
}

} // namespace

stream_codecvt_string_to_ustring::stream_codecvt_string_to_ustring(const std::string& encoding,
                                                                   bool substitute)
    : converter_(open_converter(encoding, substitute))
{
}

stream_codecvt_string_to_ustring::~stream_codecvt_string_to_ustring() = default;

std::size_t stream_codecvt_string_to_ustring::do_convert(char16_t** to, char16_t* to_end, const char** from,
                                                         const char* from_end, bool flush) const
{
    UConverter* const c = converter_.get();
    return convert_in_windows(to, to_end, from, from_end, flush, c,
                              [&](char16_t* out_end, const char* in_end, bool last, UErrorCode& status) {
                                  ucnv_toUnicode(c, to, out_end, from, in_end, nullptr, last, &status);
                              });
}

void stream_codecvt_string_to_ustring::do_reset_state() const
{
    ucnv_reset(converter_.get());
}

int stream_codecvt_string_to_ustring::do_max_char_size() const
{
    // A code point takes at most two UTF-16 units: U+1F600 becomes D83D DE00.
    return 2;
}

stream_codecvt_ustring_to_string::stream_codecvt_ustring_to_string(const std::string& encoding,
                                                                   bool substitute)
    : converter_(open_converter(encoding, substitute))
{
}

stream_codecvt_ustring_to_string::~stream_codecvt_ustring_to_string() = default;

std::size_t stream_codecvt_ustring_to_string::do_convert(char** to, char* to_end, const char16_t** from,
                                                         const char16_t* from_end, bool flush) const
{
    UConverter* const c = converter_.get();
    return convert_in_windows(to, to_end, from, from_end, flush, c,
                              [&](char* out_end, const char16_t* in_end, bool last, UErrorCode& status) {
                                  ucnv_fromUnicode(c, to, out_end, from, in_end, nullptr, last, &status);
                              });
}

void stream_codecvt_ustring_to_string::do_reset_state() const
{
    ucnv_reset(converter_.get());
}

int stream_codecvt_ustring_to_string::do_max_char_size() const
{
    // ICU counts bytes per UTF-16 unit, not per code point: 3 for UTF-8, whose four-byte
    // characters come from two units.
    return ucnv_getMaxCharSize(converter_.get());
}

// Both converters get `substitute`: ill-formed input stops in utf8_, an unmappable character in
// converter_. Equal pivot pointers mean an empty pivot.
stream_codecvt_utf8string_to_string::stream_codecvt_utf8string_to_string(const std::string& encoding,
                                                                         bool substitute)
    : utf8_(open_converter("UTF-8", substitute)), converter_(open_converter(encoding, substitute)),
      pivot_source_(pivot_), pivot_target_(pivot_)
{
}

stream_codecvt_utf8string_to_string::~stream_codecvt_utf8string_to_string() = default;

std::size_t stream_codecvt_utf8string_to_string::do_convert(char** to, char* to_end, const char** from,
                                                            const char* from_end, bool flush) const
{
    UConverter* const c = converter_.get();
    try {
        return convert_in_windows(to, to_end, from, from_end, flush, c,
                                  [&](char* out_end, const char* in_end, bool last, UErrorCode& status) {
                                      // The `false` tells ICU not to reset, so that UTF-16 left in
                                      // the pivot when the output filled up is written by the next
                                      // call.
                                      ucnv_convertEx(c, utf8_.get(), to, out_end, from, in_end, pivot_,
                                                     &pivot_source_, &pivot_target_, pivot_ + pivot_size,
                                                     false, last, &status);
                                  });
    } catch (...) {
        // check() resets converter_ at most; utf8_ and the pivot would keep remains of the failed
        // text.
        do_reset_state();
        throw;
    }
}

void stream_codecvt_utf8string_to_string::do_reset_state() const
{
    ucnv_reset(utf8_.get());
    ucnv_reset(converter_.get());
    pivot_source_ = pivot_;
    pivot_target_ = pivot_;
}

int stream_codecvt_utf8string_to_string::do_max_char_size() const
{
    return ucnv_getMaxCharSize(converter_.get());
}

}} // namespace fl::i18n
