#pragma once

#include "service/hub/log_buffer.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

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

// The adjuster thread's body: runs the script until an adapter is there, at most
// TUN_METRIC_ATTEMPTS times, and adds one "[tun-metric]" message about the outcome to `log`.
void adjust_tun_metric(LogBuffer& log) noexcept;

// Waits TUN_METRIC_DELAY: what a run does before each attempt.
void wait_before_attempt();

// One run with PowerShell looked for in the given directories, in order, calling
// before_attempt before each attempt; returns the message that the thread body logs.
std::string run_tun_metric_adjuster(std::span<const std::filesystem::path> search_path,
                                    const std::function<void()>& before_attempt = wait_before_attempt);

// A program's output as text: invalid UTF-8 replaced by U+FFFD, white space at both ends removed.
std::string decode_program_output(std::string_view bytes);

}  // namespace tovra::hub
