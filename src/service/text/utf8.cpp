/*
 * Validates, repairs, trims and cuts UTF-8 text without any locale. Validation and lossy decoding
 * walk forward through sequence_at, which accepts any bytes. Trimming and cutting rely on lead
 * bytes alone, so they expect text that is already valid.
 */
#include "service/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tovra::text {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// What one sequence starting at a position is: valid and how long, or invalid and how
// many bytes form its longest prefix that could still have been valid (at least one).
struct Sequence {
    // The step to the next position either way; being at least 1, it keeps the callers' loops
    // moving.
    std::size_t length;
    bool valid;
};

struct LeadByte {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

// The well-formed byte sequences of UTF-8: the lead byte fixes the length and the range
// of the second byte; every further byte is 0x80..0xBF.
LeadByte lead_byte(unsigned char byte)
{
    if (byte < 0x80) {
        return {1, 0, 0};
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    // A lower second byte would encode a value below U+0800, which fits in two bytes.
    if (byte == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    // Stops before the surrogates: ED A0 80 would be U+D800. This test must precede the E1..EF
    // range, which contains ED.
    if (byte == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (byte >= 0xE1 && byte <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    // A lower second byte would encode a value below U+10000, which fits in three bytes.
    if (byte == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (byte >= 0xF1 && byte <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    // Ends at U+10FFFF, the last code point.
    if (byte == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    // Length 0 marks a byte that starts nothing: a continuation byte, C0 or C1 (overlong forms),
    // or F5 and above.
    return {0, 0, 0};
}

Sequence sequence_at(std::string_view bytes, std::size_t position)
{
    const auto lead = lead_byte(static_cast<unsigned char>(bytes[position]));
    if (lead.length == 0) {
        return {1, false};
    }
    std::size_t matched = 1;
    while (matched < lead.length && position + matched < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[position + matched]);
        // Only the second byte has a range that depends on the lead byte.
        const auto low = matched == 1 ? lead.second_low : static_cast<unsigned char>(0x80);
        const auto high = matched == 1 ? lead.second_high : static_cast<unsigned char>(0xBF);
        if (byte < low || byte > high) {
            break;
        }
        ++matched;
    }
    // Input that ends early is invalid as well: E2 82 at the end gives length 2 of the 3 needed.
    return {matched, matched == lead.length};
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character whose last byte is just before `end` and sets `begin` to its lead byte.
// `end` must be above 0.
char32_t code_point_ending_at(std::string_view text, std::size_t end, std::size_t& begin)
{
    begin = end - 1;
    while (begin > 0 && is_continuation(static_cast<unsigned char>(text[begin]))) {
        --begin;
    }
    auto value = static_cast<char32_t>(static_cast<unsigned char>(text[begin]));
    const auto length = end - begin;
    if (length > 1) {
        // Drops the length bits of the lead byte: for three bytes the mask is 0x0F, so E2 leaves
        // 2.
        value &= 0x7F >> length;
    }
    for (auto i = begin + 1; i < end; ++i) {
        // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return value;
}

char32_t code_point_at(std::string_view text, std::size_t begin, std::size_t& end)
{
    // The length comes from the lead byte unchecked, so `begin` must be at the start of a complete
    // character.
    end = begin + lead_byte(static_cast<unsigned char>(text[begin])).length;
    std::size_t unused = 0;
    return code_point_ending_at(text, end, unused);
}

// The code points with Unicode's White_Space property, which include the no-break space U+00A0.
bool is_white_space(char32_t c)
{
    constexpr std::array<char32_t, 14> SINGLES = {0x20,   0x85,   0xA0, 0x1680, 0x2028, 0x2029, 0x202F,
                                                  0x205F, 0x3000, 0x09, 0x0A,   0x0B,   0x0C,   0x0D};
    return (c >= 0x2000 && c <= 0x200A) || std::find(SINGLES.begin(), SINGLES.end(), c) != SINGLES.end();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t position = 0; position < bytes.size();) {
        const auto sequence = sequence_at(bytes, position);
        if (!sequence.valid) {
            return false;
        }
        position += sequence.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t position = 0; position < bytes.size();) {
        const auto sequence = sequence_at(bytes, position);
        if (sequence.valid) {
            text += bytes.substr(position, sequence.length);
        } else {
            // One replacement for the whole broken prefix: E2 82 41 becomes one replacement
            // character and then "A", since 41 is read afresh.
            text += REPLACEMENT_CHARACTER;
        }
        position += sequence.length;
    }
    return text;
}

std::string_view trim_trailing_white_space(std::string_view text)
{
    auto end = text.size();
    while (end > 0) {
        std::size_t begin = 0;
        if (!is_white_space(code_point_ending_at(text, end, begin))) {
            break;
        }
        // Moves by whole characters, so the cut never falls inside one.
        end = begin;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text)
{
    // With the end trimmed first, text that is all white space is already empty and the loop below
    // does not run.
    text = trim_trailing_white_space(text);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = 0;
        if (!is_white_space(code_point_at(text, begin, end))) {
            break;
        }
        begin = end;
    }
    return text.substr(begin);
}

// Returns the largest size within `limit` that splits no character; a limit of 0 gives 0.
std::size_t utf8_cut_point(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) {
        return text.size();
    }
    // A character is at most four bytes long, so only its lead byte among the last three
    // before the limit can belong to a character that the limit would split.
    for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
        const auto position = limit - back;
        const auto byte = static_cast<unsigned char>(text[position]);
        if (is_continuation(byte)) {
            continue;
        }
        // With "a" and a three-byte character, size 4 and limit 3, the lead byte at 1 reaches 4,
        // so the cut is at 1. A character that ends by the limit is kept.
        return position + lead_byte(byte).length > limit ? position : limit;
    }
    // After three continuation bytes, the lead byte is the fourth one back, so its character ends
    // exactly at the limit.
    return limit;
}

}  // namespace tovra::text
