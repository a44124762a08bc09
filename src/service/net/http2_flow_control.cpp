#include "service/net/http2_flow_control.hpp"

#include "service/net/limits.hpp"

#include <algorithm>
#include <utility>

namespace tovra::net {

void BodyWindows::opened(std::int32_t stream_id) { bodies_.try_emplace(stream_id); }

bool BodyWindows::within_bound() const noexcept { return held_ <= MAX_CONNECTION_BODY_BYTES; }

void BodyWindows::held(std::int32_t stream_id, std::size_t size)
{
    const auto found = bodies_.find(stream_id);
    if (found == bodies_.end()) {
        return dropped(stream_id, size);
    }
    auto& body = found->second;
    body.held += size;
    held_ += size;
    giver_.give_connection(size);
    body.owed += size;
    // Within the bound nothing else is owed (the pass runs as soon as bodies fall back within
    // it), and holding more frees no other stream's window: this one's goes back at once,
    // without a pass over every stream for each DATA frame.
    if (within_bound()) {
        giver_.give_stream(stream_id, std::exchange(body.owed, 0));
        return;
    }
    give_back_owed();
}

void BodyWindows::dropped(std::int32_t stream_id, std::size_t size)
{
    giver_.give_connection(size);
    giver_.give_stream(stream_id, size);
}

void BodyWindows::refused(std::int32_t stream_id, std::size_t size)
{
    const auto found = bodies_.find(stream_id);
    if (found == bodies_.end()) {
        return dropped(stream_id, size);
    }
    auto& body = found->second;
    give_up(body);
    giver_.give_connection(size);
    giver_.give_stream(stream_id, size + std::exchange(body.owed, 0));
    give_back_owed();
}

void BodyWindows::arrived(std::int32_t stream_id)
{
    const auto found = bodies_.find(stream_id);
    if (found == bodies_.end() || found->second.arrived) {
        return;
    }
    found->second.arrived = true;
    arrived_held_ += found->second.held;
    give_back_owed();
}

void BodyWindows::closed(std::int32_t stream_id)
{
    const auto found = bodies_.find(stream_id);
    if (found == bodies_.end()) {
        return;
    }
    give_up(found->second);
    bodies_.erase(found);
    give_back_owed();
}

void BodyWindows::give_up(Body& body)
{
    held_ -= body.held;
    arrived_held_ -= body.arrived ? body.held : 0;
    body.held = 0;
}

// One pass over the streams: within the bound every stream's owed window goes back; beyond
// it only the oldest still arriving's, while the bodies that have arrived are within it.
void BodyWindows::give_back_owed()
{
    const bool oldest_may_send = arrived_held_ <= MAX_CONNECTION_BODY_BYTES;
    bool before_oldest_arriving = true;
    for (auto& [stream_id, body] : bodies_) {
        const bool oldest_arriving = before_oldest_arriving && !body.arrived;
        before_oldest_arriving = before_oldest_arriving && body.arrived;
        if (body.owed > 0 && (within_bound() || (oldest_arriving && oldest_may_send))) {
            giver_.give_stream(stream_id, std::exchange(body.owed, 0));
        }
    }
}

}  // namespace tovra::net
