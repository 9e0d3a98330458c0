// UTF-8 to UTF-16 and back on 1 MiB of mixed text, against Boost.Locale's header-only
// utf_to_utf (the converter a Boost user would pick). Reported as bytes of UTF-8 per second.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/locale/encoding_utf.hpp>

#include "zri18n/convert.hpp"

namespace {

// ASCII words, Latin-1 and Greek letters (two bytes), CJK (three bytes) and emoji (four bytes).
const std::string& mixed_utf8()
{
    static const std::string text = [] {
        const std::string piece = "plain ascii words, caf\xC3\xA9 \xCE\xB1\xCE\xB2\xCE\xB3 "
                                  "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80 ";
        std::string result;
        while (result.size() + piece.size() <= (std::size_t{1} << 20))
            result += piece;
        return result;
    }();
    return text;
}

void to_utf16_zrfl(benchmark::State& state)
{
    const std::string& text = mixed_utf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(fl::i18n::utf8_to_ustring(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(to_utf16_zrfl)->Name("utf8_to_utf16_1MiB/zrfl:utf8_to_ustring");

void to_utf16_peer(benchmark::State& state)
{
    const std::string& text = mixed_utf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::locale::conv::utf_to_utf<char16_t>(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(to_utf16_peer)->Name("utf8_to_utf16_1MiB/peer:boost::locale::conv::utf_to_utf");

void to_utf8_zrfl(benchmark::State& state)
{
    const std::string& text   = mixed_utf8();
    const std::u16string wide = fl::i18n::utf8_to_ustring(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(fl::i18n::ustring_to_utf8(wide));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(to_utf8_zrfl)->Name("utf16_to_utf8_1MiB/zrfl:ustring_to_utf8");

void to_utf8_peer(benchmark::State& state)
{
    const std::string& text   = mixed_utf8();
    const std::u16string wide = fl::i18n::utf8_to_ustring(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::locale::conv::utf_to_utf<char>(wide));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(to_utf8_peer)->Name("utf16_to_utf8_1MiB/peer:boost::locale::conv::utf_to_utf");

} // namespace
