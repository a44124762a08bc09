#include "service/net/http2_frame_headers.hpp"

#include <algorithm>

namespace tovra::net {

std::optional<FrameHeader> FrameHeaderReader::read(std::string_view& bytes)
{
    while (!bytes.empty()) {
        if (preface_left_ > 0 || payload_left_ > 0) {
            auto& left = preface_left_ > 0 ? preface_left_ : payload_left_;
            const auto skipped = std::min(left, bytes.size());
            left -= skipped;
            bytes.remove_prefix(skipped);
            continue;
        }
        header_[header_read_++] = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
        if (header_read_ == HEADER_SIZE) {
            header_read_ = 0;
            payload_left_ = std::size_t{header_[0]} << 16 | std::size_t{header_[1]} << 8 | header_[2];
            const auto stream_id = (std::uint32_t{header_[5]} << 24 | std::uint32_t{header_[6]} << 16 |
                                    std::uint32_t{header_[7]} << 8 | header_[8]) &
                                   0x7fffffffu;
            return FrameHeader{header_[3], static_cast<std::int32_t>(stream_id)};
        }
    }
    return std::nullopt;
}

}  // namespace tovra::net
