#pragma once

#include "service/hub/supervision/hash_gate.hpp"

#include <string>
#include <string_view>

namespace tovra::hub {

// Only after hash_executable(path).digest_hex() == ALLOWED_DIGEST. Ends the managed
// program that runs, if any, then starts the hashed file with arg as its one argument,
// together with its output capture and a metric adjuster run. Returns "" when started,
// else the error text (also logged). Starts are serialised: the previous program has ended
// before the next one is created, and none is ever left running unrecorded.
std::string launch_child(HashedExecutable executable, std::string_view arg) noexcept;

// Ends the managed program, if any, and waits for its end.
void stop_child() noexcept;

}  // namespace tovra::hub
