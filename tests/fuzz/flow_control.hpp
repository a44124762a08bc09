#pragma once

#include "harness_check.hpp"
#include "http2_frames.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tovra::fuzz {

// The window the service states for each stream's request body, and the connection's, which
// HTTP/2 starts at 65,535 bytes and the service never widens: what bounds the bodies that a
// connection holds is the streams' windows.
inline constexpr std::int64_t STREAM_WINDOW = 16 * 1024;
inline constexpr std::int64_t CONNECTION_WINDOW = NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE;

// One side's HTTP/2 frames, read as their bytes come, cut anywhere: the payload of DATA is
// counted as it arrives, as flow control counts it, and every other frame is handed over
// once whole.
class FrameReader {
public:
    // Calls on_data(stream, size) for each run of DATA payload, and on_frame(frame) for each
    // whole frame of another type.
    template <class OnData, class OnFrame>
    HARNESS void read(std::string_view bytes, OnData&& on_data, OnFrame&& on_frame)
    {
        while (!bytes.empty()) {
            if (header_.size() < FRAME_HEADER_SIZE) {
                const auto size = std::min(FRAME_HEADER_SIZE - header_.size(), bytes.size());
                header_.append(bytes.substr(0, size));
                bytes.remove_prefix(size);
                if (header_.size() < FRAME_HEADER_SIZE) {
                    return;
                }
                frame_.type = byte(3);
                frame_.flags = byte(4);
                frame_.stream_id =
                    static_cast<std::int32_t>((byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8)) & 0x7fffffff);
                left_ = byte(0) << 16 | byte(1) << 8 | byte(2);
                payload_.clear();
            } else {
                const auto size = std::min(left_, bytes.size());
                if (frame_.type == NGHTTP2_DATA) {
                    on_data(frame_.stream_id, size);
                } else {
                    payload_.append(bytes.substr(0, size));
                }
                left_ -= size;
                bytes.remove_prefix(size);
            }
            if (left_ == 0) {
                if (frame_.type == NGHTTP2_HEADERS || frame_.type == NGHTTP2_CONTINUATION) {
                    in_header_block_ = !(frame_.flags & NGHTTP2_FLAG_END_HEADERS);
                }
                if (frame_.type != NGHTTP2_DATA) {
                    on_frame(Frame{frame_.type, frame_.flags, frame_.stream_id, payload_});
                }
                header_.clear();
            }
        }
    }

    // Between two frames, with no header block left open.
    bool between_frames() const { return header_.empty() && !in_header_block_; }

private:
    std::size_t byte(std::size_t i) const { return static_cast<unsigned char>(header_[i]); }

    std::string header_;
    // The frame whose payload is arriving: its payload view is unused.
    Frame frame_{};
    std::size_t left_ = 0;
    std::string payload_;
    bool in_header_block_ = false;
};

// The flow-control windows of one HTTP/2 connection as its client sees them: what the service
// grants (its SETTINGS, then its WINDOW_UPDATEs) less the DATA that the client has sent.
// Checked as each grant arrives: the service states 16 KiB for each stream, no stream's window
// is ever above that, and the connection's never above its initial size, however the client
// behaves (a client that sends past its window only lowers it).
class WindowLedger {
public:
    // The client's bytes after the preface, in order, however cut.
    HARNESS void client_sent(std::string_view bytes)
    {
        client_.read(
            bytes,
            [this](std::int32_t stream_id, std::size_t size) {
                spent_[stream_id] += static_cast<std::int64_t>(size);
                spent_[0] += static_cast<std::int64_t>(size);
            },
            [](const Frame&) {});
    }

    // The service's bytes, in order, however cut.
    HARNESS void service_sent(std::string_view bytes)
    {
        service_.read(
            bytes, [](std::int32_t, std::size_t) {}, [this](const Frame& frame) { granted(frame); });
    }

    // The service's bytes so far are whole frames and header blocks.
    bool service_between_frames() const { return service_.between_frames(); }

private:
    HARNESS static std::int64_t number(std::string_view bytes)
    {
        std::int64_t value = 0;
        for (const auto byte : bytes) {
            value = value << 8 | static_cast<unsigned char>(byte);
        }
        return value;
    }

    HARNESS void granted(const Frame& frame)
    {
        if (frame.type == NGHTTP2_SETTINGS && !(frame.flags & NGHTTP2_FLAG_ACK)) {
            for (std::size_t at = 0; at + 6 <= frame.payload.size(); at += 6) {
                if (number(frame.payload.substr(at, 2)) == NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE) {
                    support::require(number(frame.payload.substr(at + 2, 4)) == STREAM_WINDOW,
                                     "the service states 16 KiB of window for each stream");
                    stated_ = true;
                }
            }
            support::require(stated_, "the service's first SETTINGS states each stream's window");
        }
        support::require(stated_, "the service states its settings before any other frame");
        if (frame.type == NGHTTP2_WINDOW_UPDATE && frame.payload.size() == 4) {
            const auto stream_id = frame.stream_id;
            granted_[stream_id] += number(frame.payload) & 0x7fffffff;
            const auto window = granted_[stream_id] - spent_[stream_id];
            if (stream_id == 0) {
                support::require(CONNECTION_WINDOW + window <= CONNECTION_WINDOW,
                                 "the connection's window is never above its initial size");
            } else {
                support::require(STREAM_WINDOW + window <= STREAM_WINDOW,
                                 "no stream's window is ever above its stated size");
            }
        }
    }

    FrameReader client_;
    FrameReader service_;
    bool stated_ = false;
    // DATA bytes the client has sent, and window the service has given back, by stream (0:
    // the connection).
    std::map<std::int32_t, std::int64_t> spent_;
    std::map<std::int32_t, std::int64_t> granted_;
};

}  // namespace tovra::fuzz
