// Streaming converters: text converted block by block, with a multi-unit sequence cut at the end
// of one block kept in the converter and completed by the next.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "zri18n/config.hpp"

struct UConverter;

namespace fl { namespace i18n {

// Converts text of code units `From` into code units `To`. Stateful: one thread at a time, also
// through the const operations (the state is the converter's, not the caller's).
template <class To, class From>
class ZRI18N_API stream_converter {
public:
    virtual ~stream_converter();

    stream_converter(const stream_converter&)            = delete;
    stream_converter& operator=(const stream_converter&) = delete;

    // Converts from *from up to from_end into the window from *to up to to_end and advances both
    // pointers past what it took and what it wrote. Returns 0 when it has taken all the input it
    // can, non-zero when the output window filled first (call again with more room: the rest of
    // the output waits in the converter). With `flush` false, an incomplete sequence at the end
    // of the input is kept and completed by the next call; with `flush` true the input ends here
    // and such a sequence is ill-formed. Allocates nothing. Throws std::range_error for ill-formed
    // or unmappable input when the converter was built not to substitute (its state is then
    // reset), std::bad_alloc, or std::runtime_error naming the converter's error.
    std::size_t convert(To** to, To* to_end, const From** from, const From* from_end, bool flush) const
    {
        return do_convert(to, to_end, from, from_end, flush);
    }

    // Discards the carried state (an incomplete sequence, output not yet given out). Never throws.
    void reset_state() const { do_reset_state(); }

    // The most units of `To` that one character of the input can give.
    int max_char_size() const { return do_max_char_size(); }

protected:
    stream_converter() = default;

    virtual std::size_t do_convert(To** to, To* to_end, const From** from, const From* from_end,
                                   bool flush) const = 0;
    virtual void do_reset_state() const              = 0;
    virtual int do_max_char_size() const             = 0;
};

extern template class stream_converter<char16_t, char>;
extern template class stream_converter<char, char16_t>;
extern template class stream_converter<char, char>;

namespace detail {
struct converter_closer {
    void operator()(UConverter* converter) const noexcept;
};
using converter_ptr = std::unique_ptr<UConverter, converter_closer>;
} // namespace detail

// The three converters below take an encoding by any name ICU knows ("UTF-8", "ISO-8859-1",
// "windows-1252", "Shift_JIS", ...; the empty name is the process's default encoding) and throw
// std::invalid_argument naming it when there is no such encoding, or std::bad_alloc. With
// `substitute` true, each ill-formed input sequence becomes one substitution character (U+FFFD in
// UTF-16, the encoding's own substitution character otherwise) and each character the encoding
// cannot hold becomes the encoding's substitution character; with `substitute` false, convert()
// throws std::range_error at such input.

// Text in a named encoding to UTF-16.
class ZRI18N_API stream_codecvt_string_to_ustring : public stream_converter<char16_t, char> {
public:
    stream_codecvt_string_to_ustring(const std::string& encoding, bool substitute);
    ~stream_codecvt_string_to_ustring() override;

protected:
    std::size_t do_convert(char16_t** to, char16_t* to_end, const char** from, const char* from_end,
                           bool flush) const override;
    void do_reset_state() const override;
    int do_max_char_size() const override;

private:
    detail::converter_ptr converter_;
};

// UTF-16 to text in a named encoding.
class ZRI18N_API stream_codecvt_ustring_to_string : public stream_converter<char, char16_t> {
public:
    stream_codecvt_ustring_to_string(const std::string& encoding, bool substitute);
    ~stream_codecvt_ustring_to_string() override;

protected:
    std::size_t do_convert(char** to, char* to_end, const char16_t** from, const char16_t* from_end,
                           bool flush) const override;
    void do_reset_state() const override;
    int do_max_char_size() const override;

private:
    detail::converter_ptr converter_;
};

// UTF-8 to text in a named encoding.
class ZRI18N_API stream_codecvt_utf8string_to_string : public stream_converter<char, char> {
public:
    stream_codecvt_utf8string_to_string(const std::string& encoding, bool substitute);
    ~stream_codecvt_utf8string_to_string() override;

protected:
    std::size_t do_convert(char** to, char* to_end, const char** from, const char* from_end,
                           bool flush) const override;
    void do_reset_state() const override;
    int do_max_char_size() const override;

private:
    static constexpr std::size_t pivot_size = 256;

    detail::converter_ptr utf8_;
    detail::converter_ptr converter_;
    // UTF-16 between the two converters, carried from call to call.
    mutable char16_t pivot_[pivot_size];
    mutable char16_t* pivot_source_;
    mutable char16_t* pivot_target_;
};

}} // namespace fl::i18n
