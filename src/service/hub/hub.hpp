#pragma once

#include "service/hub/control_request.hpp"
#include "service/hub/log_buffer.hpp"
#include "service/hub/start_params.hpp"
#include "service/hub/approval/hash_gate.hpp"
#include "service/hub/program/managed_child.hpp"

#include <string_view>

namespace tovra::hub {

// The control API's state, the log and the managed program's slot, with its four
// operations. Each answers 200 with a text; what went wrong in an operation is told in that
// text. They block their thread while they work.
// A hub is made by create() and never destroyed: the threads of a program it started
// append to its log until the process ends.
class Hub {
public:
    // How a start hashes the file it names: hash_executable, or one that reaches no file.
    using Hash = HashedExecutable (*)(std::string_view path) noexcept;

    static Hub& create(Hash hash = hash_executable);
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    ControlResponse handle_ping() const;
    ControlResponse handle_start(const StartParams& params);
    ControlResponse handle_stop();
    ControlResponse handle_logs() const;

private:
    explicit Hub(Hash hash) noexcept : hash_(hash) {}
    ~Hub() = default;

    const Hash hash_;
    LogBuffer log_;
    ChildSlot child_slot_{log_};
};

}  // namespace tovra::hub
