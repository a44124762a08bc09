#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tovra::hub {

// How a program ended: its exit code, or on POSIX the signal that ended it.
struct ProgramEnd {
    enum class Cause { exit_code, signal };
    Cause cause = Cause::exit_code;
    std::uint32_t value = 0;

    bool operator==(const ProgramEnd&) const = default;
};

enum class ProgramState {
    running,
    exited,   // it ended by itself, or someone other than the helper ended it
    stopped,  // a stop, or a start that replaced it, ended it
};

// What the helper knows of a program it started.
struct ProgramStatus {
    std::uint64_t pid = 0;
    std::chrono::system_clock::time_point started;
    ProgramState state = ProgramState::running;
    // Set once the state is no longer running: when the end was recorded, and how it came.
    std::chrono::system_clock::time_point ended;
    ProgramEnd end;
    // Stopped by force: the program was still alive when the grace ran out.
    bool forced = false;
};

}  // namespace tovra::hub
