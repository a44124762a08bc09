#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace tovra::net {

// HTTP/2 flow control of the request bodies of one connection: when the window of the bytes
// received goes back to the peer, for each stream and for the connection. The connection's
// window always goes back at once: withheld, it would stall the oldest body behind the
// others. A stream's window goes back at once while the bodies held are within
// MAX_CONNECTION_BODY_BYTES; beyond it, only the oldest stream whose request is still
// arriving gets its window, and only as long as the whole bodies held are within the bound,
// so that bodies sent side by side end one after another instead of all waiting for each
// other. The other streams' windows wait until bodies held are given up. So a connection
// holds at most the bound, one body more, and one stream window for each other stream.
class BodyWindows {
public:
    // Where the windows go back.
    class Giver {
    public:
        virtual void give_connection(std::size_t size) = 0;
        virtual void give_stream(std::int32_t stream_id, std::size_t size) = 0;

    protected:
        ~Giver() = default;
    };

    explicit BodyWindows(Giver& giver) : giver_(giver) {}
    BodyWindows(const BodyWindows&) = delete;
    BodyWindows& operator=(const BodyWindows&) = delete;

    // A request's stream begins.
    void opened(std::int32_t stream_id);
    // `size` bytes of the stream's body, held until the stream closes.
    void held(std::int32_t stream_id, std::size_t size);
    // `size` bytes held by nothing: of a stream gone, or whose body was refused.
    void dropped(std::int32_t stream_id, std::size_t size);
    // The stream's body is refused with `size` more bytes of it: what it held is given up.
    void refused(std::int32_t stream_id, std::size_t size);
    // The stream's request is whole.
    void arrived(std::int32_t stream_id);
    // The stream is closed: what it held is given up.
    void closed(std::int32_t stream_id);

private:
    struct Body {
        std::size_t held = 0;
        // Received bytes whose window has not gone back yet.
        std::size_t owed = 0;
        bool arrived = false;
    };

    void give_up(Body& body);
    void give_back_owed();
    bool within_bound() const noexcept;

    Giver& giver_;
    // By stream id: the oldest first.
    std::map<std::int32_t, Body> bodies_;
    // Bytes held by all bodies, and by those whose request has arrived.
    std::size_t held_ = 0;
    std::size_t arrived_held_ = 0;
};

}  // namespace tovra::net
