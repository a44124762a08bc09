#pragma once

#include "service/hub/control_request.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::net {

// A request as a codec hands it out: `id` names it when its answer comes back (the HTTP/2
// stream; HTTP/1 answers in order and has one request out at a time).
struct CodecRequest {
    std::int32_t id = 0;
    hub::ControlRequest request;
};

// Where a codec stands: the one thing its connection asks of it, after each step.
enum class CodecState {
    // Between requests: nothing of one received, none unanswered, nothing left to send. Reads.
    Idle,
    // A request under way: arriving, with a handler, or its answer leaving. Reads.
    Busy,
    // Reads nothing until what is owed has left: HTTP/1 answers one request at a time, and a
    // peer that has sent its last byte has nothing more to read.
    Answering,
    // Nothing more will be read or sent: the connection ends.
    Done,
};

// One HTTP version of a connection, without I/O: received bytes in, requests out; answers
// in, bytes to send out. It owns no socket, timer or thread; its connection moves every
// byte, reports when the bytes it took have been written, and acts on its state.
class Codec {
public:
    virtual ~Codec() = default;

    // Bytes read from the peer; the codec keeps what it has not parsed yet.
    virtual void receive(std::string_view bytes) = 0;
    // The peer has sent its last byte.
    virtual void end_of_input() = 0;

    // The next request received whole, if any.
    virtual std::optional<CodecRequest> next_request() = 0;
    virtual void answer(std::int32_t id, const hub::ControlResponse& response) = 0;

    // Appends the bytes to send now; they are unsent until `sent` says they were written.
    virtual void take_output(std::string& out) = 0;
    virtual void sent(std::size_t size) = 0;

    // Appends what tells the peer that the connection closes now, where the protocol has
    // such a thing (HTTP/2's GOAWAY); nothing more is read or answered after it.
    virtual void say_goodbye(std::string& out) = 0;

    virtual CodecState state() const = 0;
};

}  // namespace tovra::net
