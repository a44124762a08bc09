#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tovra::net {

// Bounds that keep a slow or hostile local client from holding the service.
inline constexpr std::size_t MAX_HEADER_BYTES = 16 * 1024;
inline constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;
// The request bodies of one HTTP/2 connection together, until their streams close: its
// peer gets flow-control window for them only while they hold no more, apart from the
// oldest body still arriving, so that bodies sent side by side end one after another. A
// connection holds at most this and one body more, and one window in flight.
inline constexpr std::size_t MAX_CONNECTION_BODY_BYTES = MAX_BODY_BYTES;
// A connection that has neither received nor sent a byte for this long is closed, unless
// one of its requests is with a handler.
inline constexpr std::chrono::milliseconds IDLE_TIMEOUT{30'000};
inline constexpr std::uint32_t MAX_CONCURRENT_STREAMS = 100;
inline constexpr std::chrono::milliseconds ACCEPT_FAILURE_PAUSE{1'000};
// Connections held at once, from their accept to their end: a local process could otherwise
// open tens of thousands (Windows sets no descriptor limit). At this many, every one an
// idle HTTP/2 connection, the helper stays well under 64 MiB.
inline constexpr std::size_t MAX_CONNECTIONS = 1024;
// A connection reads nothing more while more than this of its output is unsent: a peer that
// asks (HTTP/2 PINGs, say) and never reads cannot make it hold more.
inline constexpr std::size_t MAX_UNSENT_BYTES = 64 * 1024;
// One write to a connection gives the system at most this much: on Windows a write completes
// only once the system has taken all of it, so that the bytes a slow reader takes would show
// only at the end of a long answer, and its deadline would close it meanwhile.
inline constexpr std::size_t MAX_WRITE_BYTES = 64 * 1024;
// One read from a connection takes at most this much.
inline constexpr std::size_t READ_SIZE = 16 * 1024;

// What the control server bounds: each host passes the constants above, tests smaller ones.
struct ServingBounds {
    // A connection that has neither received nor sent a byte for this long is closed, unless
    // one of its requests is with a handler.
    std::chrono::milliseconds idle_bound = IDLE_TIMEOUT;
    // Past this many, newcomers make room (see serve_control_api).
    std::size_t max_connections = MAX_CONNECTIONS;
    // How long the accept loop rests after an accept failed in a way that concerns no one
    // connection, so that it does not spin on a listener that stays readable.
    std::chrono::milliseconds accept_failure_pause = ACCEPT_FAILURE_PAUSE;
};

// What a body read error says when a body is longer than MAX_BODY_BYTES.
inline std::string body_limit_error()
{
    return "request body exceeds the limit of " + std::to_string(MAX_BODY_BYTES) + " bytes";
}

}  // namespace tovra::net
