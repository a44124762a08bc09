/*
 * Carries out the control API's operations by calling the supervision functions and the log
 * buffer, and wraps what they return as text answers with status 200.
 */
#include "service/hub/handlers.hpp"

#include "service/hub/log_buffer.hpp"
#include "service/hub/supervision/hash_gate.hpp"
#include "service/hub/supervision/managed_child.hpp"

namespace tovra::hub {
namespace {

ControlResponse text_reply(std::string text) { return {200, TEXT_CONTENT_TYPE, std::move(text)}; }

}  // namespace

ControlResponse handle_ping() { return text_reply(std::string(ALLOWED_DIGEST)); }

ControlResponse handle_start(const StartParams& params)
{
    auto executable = hash_executable(params.path);
    if (executable.digest_hex() != ALLOWED_DIGEST) {
        return text_reply(refusal_text(executable.digest_hex()));
    }
    // The launch receives the same object whose digest was just compared, not the path again.
    return text_reply(launch_child(std::move(executable), params.arg));
}

ControlResponse handle_stop()
{
    stop_child();
    return text_reply("");
}

ControlResponse handle_logs() { return {200, "text/plain", snapshot_log()}; }

}  // namespace tovra::hub
