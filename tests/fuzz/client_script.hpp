#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra::fuzz {

// What a client does on one connection, as the fuzzer chose it: the bytes it sends, cut into
// the reads that the service sees, how much of the service's output it reads after each of
// them, and the operation of the service's stream (0 the first read or write) from which on
// every operation fails, if any (only the connection target has a stream: it alone injects
// failures and reads slowly).
struct ClientScript {
    std::vector<std::string> reads;
    std::optional<std::size_t> failing_operation;
    // Bytes of output the client reads after each of its reads: everything when unset, 0 for a
    // client that reads nothing until it has sent everything.
    std::optional<std::size_t> output_read_per_step;
};

// The last byte picks the failing operation (1 to 32 fail from that operation on, any other
// value never), the byte before it the output the client reads per step (0 everything, 255
// nothing, n n*61 bytes). Before them, from the back, each read's length in two bytes (1 to
// 4096), and the read takes that many bytes from the front.
ClientScript read_client_script(const std::uint8_t* data, std::size_t size);

}  // namespace tovra::fuzz
