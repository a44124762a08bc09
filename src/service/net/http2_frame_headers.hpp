#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovra::net {

// The header of one HTTP/2 frame that a client sends: what the codec judges a frame by
// before nghttp2 takes it.
struct FrameHeader {
    std::uint8_t type = 0;
    std::int32_t stream_id = 0;
};

// Follows the frames of a client's bytes as nghttp2 reads them, the connection preface first,
// to find where each frame header ends: the codec needs that because nghttp2 drops a DATA
// frame on a stream that it no longer holds without a callback.
class FrameHeaderReader {
public:
    // Reads from the front of `bytes` up to and including the last byte of the next frame
    // header, and returns that header; reads all of them when no header ends there.
    std::optional<FrameHeader> read(std::string_view& bytes);

private:
    static constexpr std::size_t HEADER_SIZE = 9;

    std::size_t preface_left_ = NGHTTP2_CLIENT_MAGIC_LEN;
    std::array<std::uint8_t, HEADER_SIZE> header_{};
    std::size_t header_read_ = 0;
    std::size_t payload_left_ = 0;
};

}  // namespace tovra::net
