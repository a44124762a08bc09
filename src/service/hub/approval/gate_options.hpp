#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace tovra::hub {

// The steps of an approval that a report tells of.
enum class GateStep {
    // Before the wait and before the file is opened.
    hashing,
    // Once the digest is known, the file still held.
    hashed,
};

// How the gate approves a start's file. The service's gate takes the defaults; the hosts used
// for tests and the fuzz targets change what a client cannot make happen or see: how long a
// hash takes, when a start is hashing, a share on a system that offers none. None of them
// lets a file through that the defaults refuse.
struct GateOptions {
    // What counts as reached through a share, besides what the system says is (on Windows, a
    // final path on a share: "\\?\UNC\server\share\...", as a drive mapped to a share resolves
    // too): the files of one drive, 'A' to 'Z', as though it were mapped to a share, for the
    // tests under Wine, which offers no share. POSIX paths have no drive: there it changes
    // nothing.
    std::optional<char> drive_counted_as_share{};
    // No path is opened, and every start is refused with the empty digest, as for a file that
    // cannot be read: the fuzz targets' hubs, whatever path they invent, read nothing.
    bool opens_no_file = false;
    // A wait before the file is opened, as a huge file's hash would take, so that a request is
    // certain to be with its handler that long however fast the machine hashes.
    std::chrono::milliseconds wait_before_hashing{0};
    // Told of each step as a start takes it, on the thread that approves it, for several
    // starts at once.
    std::function<void(GateStep)> report{};
    // Called once the file is hashed, refused or not, while the gate still holds it as a
    // start holds it until its program is created; the approval goes on when it returns. A
    // host holds a start here while a test tries to change the file.
    std::function<void()> hold_hashed{};
};

}  // namespace tovra::hub
