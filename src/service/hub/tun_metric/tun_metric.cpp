/*
 * Runs a PowerShell script that sets the metric of Wintun interfaces, repeating it until it
 * succeeds or the attempts run out, and logs one message about the outcome. Each round waits,
 * looks for PowerShell and runs the script. Exit code 0 ends the loop with success and another
 * code leads to the next round, while a program that is not found or cannot be run ends it at
 * once.
 */
#include "service/hub/tun_metric/tun_metric.hpp"
#include "service/hub/log_buffer.hpp"
#include "service/hub/tun_metric/hidden_program.hpp"
#include "service/text/utf8.hpp"

#include <optional>
#include <system_error>

namespace tovra::hub {
namespace {

constexpr std::string_view PROGRAM_NOT_FOUND = "program not found";

std::optional<std::filesystem::path> find_program(std::span<const std::filesystem::path> search_path)
{
    const auto file_name = program_file_name(POWERSHELL_PROGRAM);
    for (const auto& directory : search_path) {
        auto candidate = directory / file_name;
        std::error_code error;
        // The overload with an error code does not throw on a directory that cannot be read; the
        // search moves on to the next one.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string spawn_error_message(std::string_view text)
{
    return "[tun-metric] PowerShell spawn error: " + std::string(text);
}

}  // namespace

std::string decode_program_output(std::string_view bytes)
{
    return std::string(text::trim_white_space(text::decode_utf8_lossy(bytes)));
}

void wait_before_attempt() { wait_for(TUN_METRIC_DELAY); }

std::string run_tun_metric_adjuster(std::span<const std::filesystem::path> search_path,
                                    const std::function<void()>& before_attempt)
{
    for (int attempt = 1;; ++attempt) {
        // Comes before the first attempt too, so with the default delay ten attempts wait at least
        // 10 × 500 ms = 5 s.
        before_attempt();
        const auto program = find_program(search_path);
        if (!program) {
            return spawn_error_message(PROGRAM_NOT_FOUND);
        }
        const auto run = run_hidden_program(*program, POWERSHELL_ARGUMENTS);
        if (!run) {
            return spawn_error_message(os::error_text(run.error().code));
        }
        if (run->exit_code == 0) {
            return "[tun-metric] attempt " + std::to_string(attempt) +
                   " ok: " + decode_program_output(run->standard_output);
        }
        // Reports the output of the last attempt; that of earlier failures is dropped.
        if (attempt == TUN_METRIC_ATTEMPTS) {
            return "[tun-metric] gave up after " + std::to_string(TUN_METRIC_ATTEMPTS) +
                   " attempts: stdout=" + decode_program_output(run->standard_output) +
                   " stderr=" + decode_program_output(run->standard_error);
        }
    }
}

// An exception escaping from here, such as a failed allocation, would end the process through
// std::terminate.
void adjust_tun_metric(LogBuffer& log) noexcept
{
    const auto search_path = program_search_path();
    log.append_log(run_tun_metric_adjuster(search_path));
}

}  // namespace tovra::hub
