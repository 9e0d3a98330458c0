/*
 * Stream buffers that convert text between encodings as it is written and pass the result to
 * another stream buffer. The public factories pick a converter and hand it to make_adaptor, which
 * refuses null arguments and builds the adaptor. Single characters and blocks both end in
 * convert(), which runs the converter over a bounded scratch area until the input is used up. The
 * adaptor keeps its converter between writes, so a character split across two writes is joined
 * there.
 */
#include "fl/io/streambuf_adaptor.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "zri18n/stream_converter.hpp"

namespace foundation { namespace core { namespace io {

namespace {

// The most units one converter call writes: enough for the longest character of any encoding,
// small enough that a large write does not need a scratch area several times its size.
constexpr std::size_t scratch_limit = std::size_t{1} << 16;

// Scratch units for a write of n units of From converted into To.
template <class From, class To>
std::size_t scratch_size(std::size_t n);
// Two UTF-16 units per byte: 1 byte gets 2 units, enough for a surrogate pair, and a write over
// 65536 bytes stays at 131072.
template <>
std::size_t scratch_size<char, char16_t>(std::size_t n)
{
    return 2 * std::min(n, scratch_limit);
}
// Five bytes per unit, with a floor of 25 for short writes: 1 unit gets 25 bytes, 6 get 30, and
// the cap is 327680.
template <>
std::size_t scratch_size<char16_t, char>(std::size_t n)
{
    return n < 6 ? 25 : 5 * std::min(n, scratch_limit);
}
template <>
std::size_t scratch_size<char, char>(std::size_t n)
{
    return 4 * std::min(n, scratch_limit);
}

template <class From, class To>
class streambuf_adaptorT : public std::basic_streambuf<From> {
public:
    using int_type    = typename std::basic_streambuf<From>::int_type;
    using traits_type = typename std::basic_streambuf<From>::traits_type;
    using target_ptr  = boost::shared_ptr<std::basic_streambuf<To>>;

    streambuf_adaptorT(const target_ptr& target,
                       boost::shared_ptr<fl::i18n::stream_converter<To, From>> converter)
        : target_(target), converter_(std::move(converter))
    {
    }

protected:
    // No put area is ever set, so each sputc arrives here. An eof argument carries no character
    // and counts as success.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const From unit = traits_type::to_char_type(c);
        return convert(&unit, 1) ? c : traits_type::eof();
    }

    // A result of 0 means failure, not that nothing was written: earlier rounds of convert() may
    // already have reached the target.
    std::streamsize xsputn(const From* s, std::streamsize n) override { return convert(s, n) ? n : 0; }

    // Keeps an incomplete sequence in the converter: the next write completes it.
    int sync() override { return target_->pubsync(); }

private:
    // Converts the n units at `s` and writes the result to the target. False when the target
    // took less than it was given (or a converter made no progress).
    bool convert(const From* s, std::streamsize n)
    {
        // Also keeps a negative n from becoming a huge size in the cast below.
        if (n < 1)
            return true;
        const auto units       = static_cast<std::size_t>(n);
        const std::size_t room = scratch_size<From, To>(units);
        // Short writes (single characters, short texts) convert on the stack.
        To local[local_scratch];
        // From char to char16_t, 256 bytes need 512 units and stay on the stack; 257 need 514 and
        // go to the heap.
        const std::unique_ptr<To[]> allocated(room > local_scratch ? new To[room] : nullptr);
        To* const scratch        = allocated ? allocated.get() : local;
        const From* in           = s;
        const From* const in_end = s + units;
        for (;;) {
            To* out                        = scratch;
            // The call advances `out` and `in`, so the next round resumes where this one stopped
            // and refills the scratch area from its start.
            const std::size_t more         = converter_->convert(&out, scratch + room, &in, in_end, false);
            const std::streamsize produced = out - scratch;
            if (produced > 0 && target_->sputn(scratch, produced) != produced)
                return false;
            if (more == 0)
                return true;
            // The converter wants another round but wrote nothing in this one; giving up here
            // keeps the loop from running forever.
            if (produced == 0)
                return false;
        }
    }

    static constexpr std::size_t local_scratch = 512;

    target_ptr target_;
    boost::shared_ptr<fl::i18n::stream_converter<To, From>> converter_;
};

template <class From, class To>
boost::shared_ptr<std::basic_streambuf<From>>
make_adaptor(const char* factory, const boost::shared_ptr<std::basic_streambuf<To>>& target,
             boost::shared_ptr<fl::i18n::stream_converter<To, From>> converter)
{
    // The factories that take an encoding build the converter before this check, so an exception
    // from its constructor comes ahead of the one for a null target.
    if (!target)
        throw std::invalid_argument(std::string(factory) + ": the target is null");
    if (!converter)
        throw std::invalid_argument(std::string(factory) + ": the converter is null");
    return boost::make_shared<streambuf_adaptorT<From, To>>(target, std::move(converter));
}

template <class Converter>
auto converter_for(const std::string& encoding)
{
    return boost::make_shared<Converter>(encoding, true);
}

} // namespace

boost::shared_ptr<std::basic_streambuf<char>>
make_streambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char16_t>>& target,
                       const std::string& encoding)
{
    return make_adaptor<char, char16_t>("make_streambuf_adaptor", target,
                                        converter_for<fl::i18n::stream_codecvt_string_to_ustring>(encoding));
}

boost::shared_ptr<std::basic_streambuf<char16_t>>
make_ustreambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char>>& target,
                        const std::string& encoding)
{
    return make_adaptor<char16_t, char>("make_ustreambuf_adaptor", target,
                                        converter_for<fl::i18n::stream_codecvt_ustring_to_string>(encoding));
}

boost::shared_ptr<std::basic_streambuf<char>>
make_utf8streambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char>>& target,
                           const std::string& encoding)
{
    return make_adaptor<char, char>("make_utf8streambuf_adaptor", target,
                                    converter_for<fl::i18n::stream_codecvt_utf8string_to_string>(encoding));
}

namespace test_helper {

boost::shared_ptr<std::basic_streambuf<char>>
make_streambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char16_t>>& target,
                       boost::shared_ptr<fl::i18n::stream_converter<char16_t, char>> converter)
{
    return make_adaptor<char, char16_t>("test_helper::make_streambuf_adaptor", target, std::move(converter));
}

} // namespace test_helper

}}} // namespace foundation::core::io
