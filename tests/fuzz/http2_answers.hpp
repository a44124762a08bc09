#pragma once

#include "flow_control.hpp"
#include "harness_check.hpp"
#include "http2_frames.hpp"

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>

namespace tovra::fuzz {

// Over HTTP/2, the streams that the client resets while nothing could have answered them
// yet, and the check that none is answered. Such a reset comes when the service has taken
// every byte sent before and waits for more, and everything it wrote has reached the client
// with nothing of the stream's answer in it: the reset then arrives in one read with
// whatever else could answer the stream (a GOAWAY, say), before a handler's answer or a
// wake-up of its wait, and a reset stream is owed nothing.
class ResetStreams {
public:
    // The client's bytes after the preface, in order, as it sends them; `settled` as above.
    HARNESS void client_sends(std::string_view bytes, bool settled)
    {
        client_.read(
            bytes, [](std::int32_t, std::size_t) {},
            [this, settled](const Frame& frame) {
                if (settled && frame.type == NGHTTP2_RST_STREAM && frame.stream_id != 0 &&
                    !answered_.contains(frame.stream_id)) {
                    unanswered_.insert(frame.stream_id);
                }
            });
    }

    // The service's bytes, in order, as the client reads them: an answer begins with its
    // HEADERS.
    HARNESS void client_reads(std::string_view bytes)
    {
        service_.read(
            bytes, [](std::int32_t, std::size_t) {},
            [this](const Frame& frame) {
                if (frame.type == NGHTTP2_HEADERS) {
                    support::require(!unanswered_.contains(frame.stream_id),
                                     "no answer comes on a stream that the client reset before its answer was given");
                    answered_.insert(frame.stream_id);
                }
            });
    }

private:
    FrameReader client_;
    FrameReader service_;
    std::set<std::int32_t> answered_;
    std::set<std::int32_t> unanswered_;
};

// Whether the client of an HTTP/2 connection, which sent `sent` after the preface and read
// `received`, has granted too little flow-control window for an answer owed to it: an answer
// begun and not ended, on a stream that neither side reset, whose window or the connection's,
// as the client granted them, the answers have spent. Such a connection waits for window that
// a client that has closed never gives: its deadline ends it.
HARNESS inline bool starves_an_answer(std::string_view sent, std::string_view received)
{
    const auto number = [](std::string_view bytes) {
        std::int64_t value = 0;
        for (const auto byte : bytes) {
            value = value << 8 | static_cast<unsigned char>(byte);
        }
        return value;
    };
    // By stream, 0 the connection.
    std::map<std::int32_t, std::int64_t> window{{0, CONNECTION_WINDOW}};
    std::int64_t initial_window = NGHTTP2_INITIAL_WINDOW_SIZE;
    std::set<std::int32_t> begun;
    std::set<std::int32_t> ended;
    for (const auto& frame : frames_of(sent)) {
        if (frame.type == NGHTTP2_SETTINGS && !(frame.flags & NGHTTP2_FLAG_ACK)) {
            for (std::size_t at = 0; at + 6 <= frame.payload.size(); at += 6) {
                if (number(frame.payload.substr(at, 2)) == NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE) {
                    initial_window = number(frame.payload.substr(at + 2, 4));
                }
            }
        } else if (frame.type == NGHTTP2_WINDOW_UPDATE && frame.payload.size() == 4) {
            window[frame.stream_id] += number(frame.payload) & 0x7fffffff;
        } else if (frame.type == NGHTTP2_RST_STREAM) {
            ended.insert(frame.stream_id);
        }
    }
    for (const auto& frame : frames_of(received)) {
        if (frame.type == NGHTTP2_DATA) {
            window[frame.stream_id] -= static_cast<std::int64_t>(frame.payload.size());
            window[0] -= static_cast<std::int64_t>(frame.payload.size());
        }
        if (frame.type == NGHTTP2_HEADERS) {
            begun.insert(frame.stream_id);
        }
        const bool last =
            (frame.type == NGHTTP2_HEADERS || frame.type == NGHTTP2_DATA) && (frame.flags & NGHTTP2_FLAG_END_STREAM);
        if (last || frame.type == NGHTTP2_RST_STREAM) {
            ended.insert(frame.stream_id);
        }
    }
    for (const auto stream_id : begun) {
        if (!ended.contains(stream_id) && (initial_window + window[stream_id] <= 0 || window[0] <= 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace tovra::fuzz
