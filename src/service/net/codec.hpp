#pragma once

#include "service/hub/control_request.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // Between requests: nothing of one received, none owed, nothing unsent. A codec that can
    // (HTTP/1) holds no parser or buffer meanwhile: most connections wait far longer than
    // they work. Reads; its connection may be closed first to make room.
    Resting,
    // A request under way: arriving, with a handler, or its answer leaving. Reads (HTTP/1
    // while a request is out: up to one read's worth of what follows it), so that a peer's end
    // is seen at once.
    Busy,
    // Reads nothing until what is owed has been answered and has left: HTTP/1 answers one
    // request at a time and holds no more of the next ones than one read's worth, and a peer
    // that has sent its last byte has nothing more to read.
    Answering,
    // Reads nothing until the peer has taken some of the output: more than MAX_UNSENT_BYTES of
    // it is unsent, and a peer that asks (HTTP/2 PINGs, say) and never reads must not make
    // it hold more.
    Flushing,
    // Nothing more will be read or sent: the connection ends.
    Done,
};

// One HTTP version of a connection, without I/O: received bytes in, requests out; answers
// in, bytes to send out. It owns no socket, timer or thread; its connection moves every
// byte, reports how many of them have been written, and acts on its state.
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

    // Makes the output that is due, and gives the bytes to write next: they stay as they are
    // until `sent` says how many of them were written, whatever output is made meanwhile.
    virtual std::string_view output() = 0;
    virtual void sent(std::size_t size) = 0;

    // Makes the output that tells the peer that the connection closes now, where the
    // protocol has such a thing (HTTP/2's GOAWAY); nothing more is read or answered after it.
    virtual void say_goodbye() = 0;

    virtual CodecState state() const = 0;

    // Whether the peer still wants the answer to the request handed out as `id`: an HTTP/2
    // client may reset its stream.
    virtual bool still_wanted(std::int32_t /*id*/) const { return true; }
    // Whether an answer given now would be taken at once, rather than held beside too many
    // others (HTTP/2's answers wait for nghttp2): requests that wait for the log are answered
    // only then.
    virtual bool takes_answers() const { return true; }
    // Requests that wait for the log are to be answered now, with what there is: the peer has
    // sent its last byte, or (HTTP/2) a GOAWAY, or (HTTP/1) as much behind the request out as
    // the codec holds, so that neither its end nor its next request would be seen before.
    virtual bool ends_waits() const = 0;

    // The codec that carries the connection on from here, once this one has handed it over
    // (the first bytes have told the protocol); none otherwise. Asked after each receive.
    virtual std::unique_ptr<Codec> successor() { return nullptr; }
};

}  // namespace tovra::net
