#include "service/text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

using namespace tovra::text;

constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

std::string replaced(std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += R;
    }
    return text;
}

struct Decoding {
    std::string_view bytes;
    std::string decoded;  // the bytes themselves when they are valid
};

// Each invalid sequence is replaced by its longest prefix that could have begun a valid one.
TEST(Utf8, CheckedAndDecodedWithAReplacementForEachInvalidSequence)
{
    const Decoding cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9", "\xC3\xA9"},                  // U+00E9
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // U+20AC
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, the last before the surrogates
        {"\xEE\x80\x80", "\xEE\x80\x80"},          // U+E000, the first after them
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
        {"\xED\xA0\x80", replaced(3)},             // a surrogate
        {"\xF4\x90\x80\x80", replaced(4)},         // past U+10FFFF
        {"\xC0\xAF", replaced(2)},                 // overlong
        {"\xE0\x80\xAF", replaced(3)},             // overlong
        {"\xF0\x8F\xBF\xBF", replaced(4)},         // overlong
        {"\xE2\x82", replaced(1)},                 // cut short at the end
        {"\xE2\x82x", std::string(R) + "x"},       // cut short before another character
        {"\x80", replaced(1)},                     // a continuation byte alone
        {"a\xFF"
         "b",
         "a" + std::string(R) + "b"},
        {"\xF5\x80", replaced(2)},  // never a lead byte
    };
    for (const auto& [bytes, decoded] : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
        EXPECT_EQ(is_valid_utf8(bytes), decoded == bytes);
        EXPECT_EQ(decode_utf8_lossy(bytes), decoded);
    }
}

TEST(Utf8, TrimmedOfUnicodeWhiteSpaceOnly)
{
    const std::string_view cases[][3] = {
        // text, both ends trimmed, the trailing end trimmed
        {"", "", ""},
        {" \t\r\n a b \t\r\n ", "a b", " \t\r\n a b"},
        {"\xC2\xA0x\xE2\x80\x83", "x", "\xC2\xA0x"},          // U+00A0 and U+2003 are white space
        {"\xE3\x80\x80y\xE2\x80\xA8", "y", "\xE3\x80\x80y"},  // U+3000 and U+2028 too
        {"\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B"},  // U+200B is not
        {" \xC2\xA0 ", "", ""},
    };
    for (const auto& [text, trimmed, trailing_trimmed] : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        EXPECT_EQ(trim_white_space(text), trimmed);
        EXPECT_EQ(trim_trailing_white_space(text), trailing_trimmed);
    }
}

TEST(Utf8, CutNeverInTheMiddleOfACharacter)
{
    struct Cut {
        std::string_view text;
        std::size_t limit;
        std::size_t cut;
    };
    const Cut cases[] = {
        {"abc", 10, 3},
        {"abc", 2, 2},
        {"abc", 0, 0},
        {"a\xC3\xA9", 2, 1},
        {"a\xC3\xA9", 3, 3},
        {"\xE2\x82\xAC", 1, 0},
        {"\xE2\x82\xAC", 2, 0},
        {"\xF0\x9F\x98\x80!", 3, 0},
        {"\xF0\x9F\x98\x80!", 4, 4},
        {"\xF0\x9F\x98\x80!", 5, 5},
    };
    for (const auto& [text, limit, cut] : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)) + " at " + std::to_string(limit));
        EXPECT_EQ(utf8_cut_point(text, limit), cut);
    }
}

}  // namespace
