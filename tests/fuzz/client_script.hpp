#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra::fuzz {

// What the harness does around one of the client's reads besides serving it, as the fuzzer
// chose it: what a connection thread meets from outside the connection (only the connection
// target acts on it).
struct HarnessActions {
    // Appends an entry to the hub's log, which wakes every request waiting for it.
    bool append_log = false;
    // Makes room as the connection thread does at its bound (ConnectionLists::make_room).
    bool make_room = false;
    // When: as soon as the read's bytes have reached the service's socket, before the service
    // runs; otherwise once it has served them, before the client reads its share of the output.
    bool at_arrival = false;
};

// What a client does on one connection, as the fuzzer chose it: the bytes it sends, cut into
// the reads that the service sees, how much of the service's output it reads after each of
// them, and the operation of the service's stream (0 the first read or write) from which on
// every operation fails, if any (only the connection target has a stream: it alone injects
// failures and reads slowly).
struct ClientScript {
    std::vector<std::string> reads;
    // One for each read.
    std::vector<HarnessActions> actions;
    std::optional<std::size_t> failing_operation;
    // Bytes of output the client reads after each of its reads: everything when unset, 0 for a
    // client that reads nothing until it has sent everything.
    std::optional<std::size_t> output_read_per_step;
};

// The last byte picks the failing operation (1 to 32 fail from that operation on, any other
// value never), the byte before it the output the client reads per step (0 everything, 255
// nothing, n n*61 bytes). Before them, from the back, each read's length and actions in two
// bytes, most significant first: the low 12 bits plus one are the length (1 to 4096), and the
// read takes that many bytes from the front; bit 12 appends to the log, bit 13 makes room,
// bit 14 moves them to the read's arrival (see HarnessActions), and bit 15 is unused.
ClientScript read_client_script(const std::uint8_t* data, std::size_t size);

}  // namespace tovra::fuzz
