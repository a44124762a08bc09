#pragma once

#include "service/hub/control_request.hpp"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovra::net {

// A request as a codec hands it out: `id` names it when its answer comes back (the HTTP/2
// stream; HTTP/1 answers in order and has one request out at a time).
struct CodecRequest {
    std::int32_t id = 0;
    hub::ControlRequest request;
};

// One HTTP version of a connection, without I/O: received bytes in, requests out; answers
// in, bytes to send out. It owns no socket, timer or thread, and its connection moves every
// byte and decides when to end.
class Codec {
public:
    virtual ~Codec() = default;

    // Where the next bytes read from the peer go, and how many arrived there.
    virtual boost::asio::mutable_buffer receive_space() = 0;
    virtual void received(std::size_t size) = 0;
    // The peer has sent its last byte.
    virtual void end_of_input() = 0;

    // The next request received whole, if any.
    virtual std::optional<CodecRequest> next_request() = 0;
    virtual void answer(std::int32_t id, const hub::ControlResponse& response) = 0;

    // Appends the bytes to send now.
    virtual void take_output(std::string& out) = 0;

    // Whether to read from the peer now; `output_unsent` tells that bytes taken from
    // take_output are still being written.
    virtual bool wants_input(bool output_unsent) const = 0;
    // No further request will come: the connection ends once nothing is owed.
    virtual bool finished() const = 0;
    // Requests received whole whose answers have not all been taken as output yet.
    virtual bool owes_answers() const = 0;
    // No request begun: no byte of one received, none unanswered, nothing left to send.
    virtual bool is_idle() const = 0;
};

}  // namespace tovra::net
