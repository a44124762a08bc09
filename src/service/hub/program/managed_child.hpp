#pragma once

#include "service/hub/log_buffer.hpp"
#include "service/hub/program/managed_process.hpp"
#include "service/hub/approval/hash_gate.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace tovra::hub {

// The one managed program, with its start and stop. A program it started has threads that
// append to `log` until they end, possibly after the process has stopped the program: the
// slot and its log must live as long as the process.
class ChildSlot {
public:
    explicit ChildSlot(LogBuffer& log) noexcept : log_(log) {}
    ChildSlot(const ChildSlot&) = delete;
    ChildSlot& operator=(const ChildSlot&) = delete;

    // Only after executable.digest_hex() == ALLOWED_DIGEST. Ends the managed program that
    // runs, if any, then starts the hashed file with arg as its one argument, together with
    // its output capture and a metric adjuster run. Returns "" when started, else the error
    // text (also logged). Starts are serialised: the previous program has ended before the
    // next one is created, and none is ever left running unrecorded.
    std::string launch_child(HashedExecutable executable, std::string_view arg) noexcept;

    // Ends the managed program, if any, and waits for its end.
    void stop_child() noexcept;

private:
    void stop_recorded();
    std::string failed(std::string text);

    LogBuffer& log_;
    // Held for a whole start or stop, including the unbounded wait for the previous
    // program's end.
    std::mutex lock_;
    ChildProcess child_;
};

}  // namespace tovra::hub
