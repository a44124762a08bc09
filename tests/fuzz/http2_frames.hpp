#pragma once

#include "harness_check.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovra::fuzz {

inline constexpr std::size_t FRAME_HEADER_SIZE = 9;

// One HTTP/2 frame of a byte run, as its header tells it.
struct Frame {
    std::size_t type;
    std::size_t flags;
    std::int32_t stream_id;
    std::string_view payload;
};

// The whole frames at the front of `bytes`, in order; a frame cut short ends the run.
HARNESS inline std::vector<Frame> frames_of(std::string_view bytes)
{
    std::vector<Frame> frames;
    while (bytes.size() >= FRAME_HEADER_SIZE) {
        const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
        const auto length = byte(0) << 16 | byte(1) << 8 | byte(2);
        if (bytes.size() < FRAME_HEADER_SIZE + length) {
            break;
        }
        const auto stream_id =
            static_cast<std::int32_t>((byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8)) & 0x7fffffff);
        frames.push_back({byte(3), byte(4), stream_id, bytes.substr(FRAME_HEADER_SIZE, length)});
        bytes.remove_prefix(FRAME_HEADER_SIZE + length);
    }
    return frames;
}

}  // namespace tovra::fuzz
