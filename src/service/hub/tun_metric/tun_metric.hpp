#pragma once

#include "service/hub/log_buffer.hpp"
#include "service/hub/work_list.hpp"
#include "service/os/hidden_program.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/result.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::hub {

inline constexpr int TUN_METRIC_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds TUN_METRIC_DELAY{500};

// Gives every Wintun adapter interface metric 1; exits 1 while there is none.
inline constexpr std::string_view TUN_METRIC_SCRIPT =
    "\n"
    "$wintunAdapters = Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object {\n"
    "  $_.InterfaceDescription -match 'Wintun' -or $_.DriverFileName -match 'wintun\\.sys'\n"
    "}\n"
    "if ($wintunAdapters) {\n"
    "  $wintunAdapters | ForEach-Object {\n"
    "    Set-NetIPInterface -InterfaceIndex $_.ifIndex -InterfaceMetric 1 -AutomaticMetric Disabled -ErrorAction "
    "SilentlyContinue\n"
    "    Write-Output \"metric=1 set on $($_.Name) (ifIndex=$($_.ifIndex))\"\n"
    "  }\n"
    "} else {\n"
    "  Write-Output \"no wintun adapter yet\"\n"
    "  exit 1\n"
    "}\n";

inline constexpr std::string_view POWERSHELL_PROGRAM = "powershell";
inline constexpr std::array<std::string_view, 6> POWERSHELL_ARGUMENTS = {
    "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", TUN_METRIC_SCRIPT};

// What one attempt came to: PowerShell's output and exit code, or why it could not be run
// (the text after "PowerShell spawn error: ").
using AttemptOutcome = boost::system::result<os::ProgramOutput, std::string>;

// The one message of a run whose attempt number `attempt` came to `outcome`; nothing when
// another attempt follows.
std::optional<std::string> message_after_attempt(int attempt, const AttemptOutcome& outcome);

// Gives the Wintun adapters their metric after each start: a run tries the script until an
// adapter is there, at most TUN_METRIC_ATTEMPTS times, each after a pause of
// TUN_METRIC_DELAY, and adds one "[tun-metric]" message about the outcome to the log. A run
// pauses on a timer of the executor (which runs one handler at a time) and reads
// PowerShell's output there, with no thread of its own; PowerShell is created on the
// adjuster's own thread, started with its first run, for the executor's loop never waits
// for a creation. The adjuster owns its runs: those under way when it ends are cancelled
// (see WorkList), and the PowerShell of one runs on.
class TunMetricAdjuster {
public:
    TunMetricAdjuster(LogBuffer& log, boost::asio::any_io_executor executor) noexcept;
    TunMetricAdjuster(const TunMetricAdjuster&) = delete;
    TunMetricAdjuster& operator=(const TunMetricAdjuster&) = delete;
    ~TunMetricAdjuster();

    // A run that looks for PowerShell in the directories of `search_path`, in order, at each
    // attempt. From any thread; returns at once.
    void start(std::vector<std::filesystem::path> search_path);

private:
    class Run;

    // Where PowerShell is created: a creation blocks its thread.
    boost::asio::any_io_executor creator();

    LogBuffer& log_;
    const boost::asio::any_io_executor executor_;
    std::once_flag creator_started_;
    std::optional<boost::asio::thread_pool> creator_;
    // After the creator: the runs are cancelled before its thread is joined.
    WorkList<Run> runs_;
};

// A program's output as text: invalid UTF-8 replaced by U+FFFD, white space at both ends removed.
std::string decode_program_output(std::string_view bytes);

}  // namespace tovra::hub
