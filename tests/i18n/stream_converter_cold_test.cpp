// A streaming conversion allocates nothing, also as the first one in the process and the first on
// a new thread, with a sequence cut at the end of a block and an output window that fills.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/cold_calls.hpp"
#include "zri18n/stream_converter.hpp"

namespace {

using fl::i18n::stream_codecvt_string_to_ustring;
using fl::i18n::stream_codecvt_ustring_to_string;
using fl::i18n::stream_codecvt_utf8string_to_string;

struct converters {
    stream_codecvt_string_to_ustring to_utf16{"UTF-8", true};
    stream_codecvt_ustring_to_string from_utf16{"Shift_JIS", true};
    stream_codecvt_utf8string_to_string utf8{"windows-1252", true};
};

// Converts blocks that end inside a sequence, through windows of two units, then resets.
template <class To, class From>
void convert_in_pieces(const fl::i18n::stream_converter<To, From>& converter, const From* text,
                       std::size_t size)
{
    for (std::size_t begin = 0; begin < size; begin += 3) {
        const From* in        = text + begin;
        const From* const end = text + (begin + 3 < size ? begin + 3 : size);
        To window[2];
        for (;;) {
            To* out = window;
            if (converter.convert(&out, window + 2, &in, end, false) == 0)
                break;
        }
    }
    converter.reset_state();
}

void convert_everything(const converters& c)
{
    const char utf8[]      = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const char16_t utf16[] = u"\u3042a\U0001F600\u3044";
    convert_in_pieces(c.to_utf16, utf8, sizeof utf8 - 1);
    convert_in_pieces(c.from_utf16, utf16, sizeof utf16 / sizeof utf16[0] - 1);
    convert_in_pieces(c.utf8, utf8, sizeof utf8 - 1);
}

TEST(StreamConverterColdCase, ConvertingAllocatesNothingOnANewThread)
{
    const converters c;
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { convert_everything(c); }), 0);
}

TEST(StreamConverterColdCase, ConvertingAllocatesNothingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const converters c;
            zrfl_test::exit_with_allocations_of([&] { convert_everything(c); });
        },
        ::testing::ExitedWithCode(0), "allocations=0");
}

} // namespace
