// The frame headers of a client's bytes, found where each ends whatever the reads: the
// preface first, then frames of every size, empty ones and ones longer than a read.
#include "service/net/http2_frame_headers.hpp"

#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tovra::net {
namespace {

// A header read, and where in the client's bytes its last byte lies.
using Found = std::tuple<std::uint8_t, std::int32_t, std::size_t>;

std::string frame(std::uint8_t type, std::uint32_t stream, std::size_t length)
{
    std::string bytes{static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
                      static_cast<char>(type), '\0'};
    for (const auto shift : {24, 16, 8, 0}) {
        bytes += static_cast<char>(stream >> shift);
    }
    return bytes + std::string(length, 'p');
}

// Reads `bytes` in pieces that end at `cuts`, then at its end.
std::vector<Found> read_cut(std::string_view bytes, const std::vector<std::size_t>& cuts)
{
    FrameHeaderReader reader;
    std::vector<Found> found;
    std::size_t at = 0;
    auto ends = cuts;
    ends.push_back(bytes.size());
    for (const auto end : ends) {
        auto piece = bytes.substr(at, end - at);
        while (!piece.empty()) {
            const auto before = piece.size();
            const auto header = reader.read(piece);
            const auto last = at + (before - piece.size()) - 1;
            at += before - piece.size();
            if (header) {
                found.emplace_back(header->type, header->stream_id, last);
            }
        }
    }
    return found;
}

TEST(Http2FrameHeaders, FindsEachHeaderWhereItEndsWhateverTheReads)
{
    std::string bytes(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN);
    std::vector<Found> expected;
    // The reserved bit of the stream is no part of its number.
    const std::vector<std::tuple<std::uint8_t, std::uint32_t, std::size_t>> frames{
        {NGHTTP2_SETTINGS, 0, 0},       {NGHTTP2_HEADERS, 1, 40},   {NGHTTP2_DATA, 1, 16384},
        {NGHTTP2_DATA, 0x80000003u, 0}, {NGHTTP2_RST_STREAM, 3, 4}, {NGHTTP2_CONTINUATION, 0x7fffffffu, 300},
    };
    for (const auto& [type, stream, length] : frames) {
        expected.emplace_back(type, static_cast<std::int32_t>(stream & 0x7fffffffu), bytes.size() + 8);
        bytes += frame(type, stream, length);
    }
    EXPECT_EQ(read_cut(bytes, {}), expected);
    for (const std::size_t size : {1, 2, 8, 9, 10, 4096}) {
        SCOPED_TRACE("reads of " + std::to_string(size));
        std::vector<std::size_t> cuts;
        for (auto cut = size; cut < bytes.size(); cut += size) {
            cuts.push_back(cut);
        }
        EXPECT_EQ(read_cut(bytes, cuts), expected);
    }
    for (std::size_t cut = 1; cut < NGHTTP2_CLIENT_MAGIC_LEN + 9 * 4 + 40; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(read_cut(bytes, {cut}), expected);
    }
}

}  // namespace
}  // namespace tovra::net
