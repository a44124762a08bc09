#pragma once

#include "service/net/codec.hpp"
#include "service/net/http_date.hpp"

#include <boost/system/result.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::net {

enum class Protocol { Http1, Http2 };

// The protocol of a connection whose first bytes are `first_bytes`: HTTP/2 for its
// prior-knowledge preface, HTTP/1 for anything else; none while the bytes could still be
// either.
std::optional<Protocol> detect_protocol(std::string_view first_bytes);

// A new codec of `protocol`; the error that kept it from being made (a want of memory).
boost::system::result<std::unique_ptr<Codec>> make_codec(Protocol protocol, DateClock clock);

// The codec a connection starts with: it keeps the first bytes until they tell the protocol,
// then makes the codec of that protocol, gives it those bytes, and hands the connection over
// to it (successor). A peer that leaves before is owed nothing; a codec that cannot be made
// ends the connection.
class FirstBytesCodec final : public Codec {
public:
    explicit FirstBytesCodec(DateClock clock) : clock_(clock) {}

    void receive(std::string_view bytes) override;
    void end_of_input() override { ended_ = true; }
    std::optional<CodecRequest> next_request() override { return std::nullopt; }
    void answer(std::int32_t, const hub::ControlResponse&) override {}
    std::string_view output() override { return {}; }
    void sent(std::size_t) override {}
    void say_goodbye() override {}
    CodecState state() const override;
    bool ends_waits() const override { return ended_; }
    std::unique_ptr<Codec> successor() override { return std::move(successor_); }

private:
    DateClock clock_;
    std::string first_bytes_;
    std::unique_ptr<Codec> successor_;
    // The peer has left, or the codec of its protocol could not be made.
    bool ended_ = false;
};

}  // namespace tovra::net
