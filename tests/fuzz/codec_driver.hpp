#pragma once

#include "service/net/codec.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::fuzz {

// Gives `codec` the client's bytes as a connection would: in pieces that fit its receive
// space, while it wants input, calling `serve` after each piece. Adds the pieces it took to
// `taken`.
inline void feed(net::Codec& codec, std::string_view bytes, const std::function<void()>& serve,
                 std::vector<std::string>& taken)
{
    while (!bytes.empty() && codec.wants_input(false)) {
        const auto space = codec.receive_space();
        const auto size = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), size);
        codec.received(size);
        taken.emplace_back(bytes.substr(0, size));
        bytes.remove_prefix(size);
        serve();
    }
}

}  // namespace tovra::fuzz
