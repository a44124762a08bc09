#pragma once

#include <string>
#include <string_view>

namespace tovra::hub {

// Where the control API listens: the loopback address only, so that no other machine can
// reach it.
inline constexpr std::string_view CONTROL_ADDRESS = "127.0.0.1";
inline constexpr unsigned short CONTROL_PORT = 47890;

// "name:47890", as a client names the endpoint in its Host header.
inline std::string control_authority(std::string_view host)
{
    return std::string(host) + ":" + std::to_string(CONTROL_PORT);
}

}  // namespace tovra::hub
