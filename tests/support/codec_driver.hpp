#pragma once

#include "service/hub/control_request.hpp"
#include "service/net/codec.hpp"
#include "service/net/limits.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::support {

// Whether a connection reads from its peer in this state.
inline bool reads(const net::Codec& codec)
{
    const auto state = codec.state();
    return state == net::CodecState::Resting || state == net::CodecState::Busy;
}

// Gives `codec` the client's bytes as a connection would: in reads of at most READ_SIZE and
// `piece`, while it reads, calling `serve` after each. Adds the reads it took to `taken`.
inline void feed(net::Codec& codec, std::string_view bytes, const std::function<void()>& serve,
                 std::vector<std::string>& taken, std::size_t piece = std::numeric_limits<std::size_t>::max())
{
    while (!bytes.empty() && reads(codec)) {
        const auto size = std::min({net::READ_SIZE, bytes.size(), piece});
        codec.receive(bytes.substr(0, size));
        taken.emplace_back(bytes.substr(0, size));
        bytes.remove_prefix(size);
        serve();
    }
}

// Takes the codec's output as a client that reads everything at once.
inline void take_all_output(net::Codec& codec, std::string& out)
{
    for (auto bytes = codec.output(); !bytes.empty(); bytes = codec.output()) {
        out += bytes;
        codec.sent(bytes.size());
    }
}

// The Date of every answer whose bytes a test compares.
inline std::string_view fixed_http_date() { return "Thu, 01 Jan 1970 00:00:00 GMT"; }

// A connection without I/O around one codec, for tests that compare bytes: the client's
// bytes go in as a connection reads them, each request is answered by `respond` (at once,
// or once released while answers are held), and the output is gathered as a client that
// reads everything would see it.
class CodecDriver {
public:
    using Respond = std::function<hub::ControlResponse(const hub::ControlRequest&)>;

    CodecDriver(net::Codec& codec, Respond respond) : codec_(codec), respond_(std::move(respond)) {}

    // Feeds what the codec takes of `bytes`, in reads of at most `piece`.
    void send(std::string_view bytes, std::size_t piece = std::numeric_limits<std::size_t>::max())
    {
        std::vector<std::string> taken;
        feed(
            codec_, bytes, [this] { serve(); }, taken, piece);
        serve();
    }

    // The client has sent its last byte.
    void end_input()
    {
        codec_.end_of_input();
        serve();
    }

    // Requests handed out from now on wait for release_answers, as with a handler.
    void hold_answers() { holding_ = true; }
    void release_answers()
    {
        holding_ = false;
        for (auto& [id, request] : std::exchange(held_, {})) {
            codec_.answer(id, respond_(request));
        }
        serve();
    }

    // Output taken from now on stays unwritten until write_held_output, as for a client that
    // does not read.
    void hold_writes() { writes_held_ = true; }
    void write_held_output()
    {
        writes_held_ = false;
        serve();
    }

    // The output since the last call.
    std::string take_output() { return std::exchange(output_, {}); }

    // The connection would end now: no further request comes and nothing is owed.
    bool ended() const { return codec_.state() == net::CodecState::Done; }

    // Every request handed out so far, in order.
    const std::vector<hub::ControlRequest>& requests() const { return requests_; }

private:
    void serve()
    {
        while (auto request = codec_.next_request()) {
            requests_.push_back(request->request);
            if (holding_) {
                held_.emplace_back(request->id, std::move(request->request));
            } else {
                codec_.answer(request->id, respond_(request->request));
            }
        }
        if (writes_held_) {
            codec_.output();  // made, and left unwritten
        } else {
            take_all_output(codec_, output_);
        }
    }

    net::Codec& codec_;
    Respond respond_;
    bool holding_ = false;
    std::vector<std::pair<std::int32_t, hub::ControlRequest>> held_;
    std::vector<hub::ControlRequest> requests_;
    std::string output_;
    bool writes_held_ = false;
};

}  // namespace tovra::support
