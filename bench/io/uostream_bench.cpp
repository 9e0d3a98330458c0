// UTF-16 text written as UTF-8: a uostream over the UTF-8 adaptor against ICU's converter used
// directly and against std::wstring_convert, and a UTF-16 string on a narrow stream against
// ustring_to_utf8 plus a write. Every side writes into the same discarding buffer; the argument is
// the text's length in UTF-16 units.
#include <benchmark/benchmark.h>

#include <codecvt>
#include <locale>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <unicode/ucnv.h>

#include "fl/io/streambuf_adaptor.hpp"
#include "fl/io/uostream.hpp"
#include "fl/io/ustring_output.hpp"
#include "zri18n/convert.hpp"

namespace {

namespace io = foundation::core::io;

// Takes every byte and keeps none.
class discarding_buffer : public std::streambuf {
public:
    // Passed to DoNotOptimize after each loop, which keeps the writes from being discarded as
    // unused.
    std::size_t taken = 0;

protected:
    // No put area is ever set, so each single character put into the buffer arrives here. The
    // result must differ from eof, which the caller would read as a failed write.
    int_type overflow(int_type c) override
    {
        ++taken;
        return traits_type::not_eof(c);
    }
    // Reports all n bytes as written; a smaller count would tell the caller that the write fell
    // short.
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        taken += static_cast<std::size_t>(n);
        return n;
    }
};

// ASCII words, Latin and Greek letters, CJK and an emoji, cut to `units` (never inside a pair).
std::u16string mixed_text(std::size_t units)
{
    // One piece is 28 UTF-16 units, the emoji taking two. A text of 16 units therefore ends after
    // "caf" and is pure ASCII; the wider characters appear only in the longer texts.
    const std::u16string piece = u"plain words, caf\u00E9 \u03B1\u03B2\u03B3 \u6F22\u5B57 \U0001F600 ";
    std::u16string text;
    while (text.size() < units)
        text += piece;
    text.resize(units);
    // The mask picks out a high surrogate, D800 to DBFF. Cutting at 26 units, for example, would
    // keep the first half of the emoji; an 'x' replaces it, so the text stays valid and its length
    // stays exact.
    if (!text.empty() && (text.back() & 0xFC00) == 0xD800)
        text.back() = u'x';
    return text;
}

void finish(benchmark::State& state, const std::u16string& text)
{
    // Items are UTF-16 units of input, not bytes of output, so the rates of all sides compare
    // directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void uostream_utf8(benchmark::State& state)
{
    const std::u16string text = mixed_text(static_cast<std::size_t>(state.range(0)));
    discarding_buffer sink;
    // The sink lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // sink is declared before the stream and thus outlives it.
    const boost::shared_ptr<std::streambuf> target(&sink, [](std::streambuf*) {});
    io::uostream os(io::make_ustreambuf_adaptor(target, "UTF-8"));
    for (auto _ : state)
        os << text;
    benchmark::DoNotOptimize(sink.taken);
    finish(state, text);
}
// Registered twice under different prefixes, so that each of the two peers has a counterpart with
// the same prefix.
BENCHMARK(uostream_utf8)
    ->Name("uostream_utf8_vs_ucnv/zrfl:uostream<<u16string")
    ->Arg(16)
    ->Arg(256)
    ->Arg(65536);
BENCHMARK(uostream_utf8)
    ->Name("uostream_utf8_vs_wstring_convert/zrfl:uostream<<u16string")
    ->Arg(16)
    ->Arg(256)
    ->Arg(65536);

void ucnv_direct(benchmark::State& state)
{
    const std::u16string text = mixed_text(static_cast<std::size_t>(state.range(0)));
    discarding_buffer sink;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("UTF-8", &status),
                                                                       &ucnv_close);
    // A UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair needs four for its
    // two units, so the result always fits: 16 units get 52 bytes. The extra 4 leave room for the
    // terminating zero.
    std::vector<char> out(3 * text.size() + 4);
    for (auto _ : state) {
        // ICU functions return at once when the status already holds an error, so a failure left
        // in place would turn all later passes into empty calls.
        status               = U_ZERO_ERROR;
        const int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), static_cast<int32_t>(text.size()), &status);
        sink.sputn(out.data(), length);
    }
    benchmark::DoNotOptimize(sink.taken);
    finish(state, text);
}
BENCHMARK(ucnv_direct)
    ->Name("uostream_utf8_vs_ucnv/peer:ucnv_fromUChars+sputn")
    ->Arg(16)
    ->Arg(256)
    ->Arg(65536);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void wstring_convert_peer(benchmark::State& state)
{
    const std::u16string text = mixed_text(static_cast<std::size_t>(state.range(0)));
    discarding_buffer sink;
    // This facet joins surrogate pairs into one four-byte sequence, which the emoji needs. The
    // converter is reused, but to_bytes returns a new string on each pass, and that is part of the
    // time.
    std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> converter;
    for (auto _ : state) {
        const std::string utf8 = converter.to_bytes(text);
        sink.sputn(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    }
    benchmark::DoNotOptimize(sink.taken);
    finish(state, text);
}
#pragma GCC diagnostic pop
BENCHMARK(wstring_convert_peer)
    ->Name("uostream_utf8_vs_wstring_convert/peer:wstring_convert::to_bytes+sputn")
    ->Arg(16)
    ->Arg(256)
    ->Arg(65536);

void narrow_stream(benchmark::State& state)
{
    const std::u16string text = mixed_text(static_cast<std::size_t>(state.range(0)));
    discarding_buffer sink;
    std::ostream os(&sink);
    // The standard library has no inserter for a u16string on a narrow stream; this one comes from
    // the project's headers.
    for (auto _ : state)
        os << text;
    benchmark::DoNotOptimize(sink.taken);
    finish(state, text);
}
BENCHMARK(narrow_stream)->Name("narrow_u16string/zrfl:ostream<<u16string")->Arg(16)->Arg(256)->Arg(65536);

void ustring_to_utf8_write(benchmark::State& state)
{
    const std::u16string text = mixed_text(static_cast<std::size_t>(state.range(0)));
    discarding_buffer sink;
    std::ostream os(&sink);
    for (auto _ : state) {
        const std::string utf8 = fl::i18n::ustring_to_utf8(text);
        // Goes through the ostream and its sentry, not straight to the sink as the ICU and
        // wstring_convert loops do.
        os.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    }
    benchmark::DoNotOptimize(sink.taken);
    finish(state, text);
}
BENCHMARK(ustring_to_utf8_write)
    ->Name("narrow_u16string/peer:ustring_to_utf8+write")
    ->Arg(16)
    ->Arg(256)
    ->Arg(65536);

} // namespace
