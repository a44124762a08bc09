#pragma once

#include "service/hub/hub.hpp"

#include <string>
#include <string_view>

namespace tovra::fuzz {

// A hub whose starts hash no file: whatever path a fuzzer invents, a start is refused with
// the empty digest, as for a file that cannot be read, and nothing is read or started.
inline hub::Hub& hub_without_files()
{
    static auto& hub = hub::Hub::create([](std::string_view path) noexcept -> hub::HashedExecutable {
        return {std::string(path), {}, {}};
    });
    return hub;
}

}  // namespace tovra::fuzz
