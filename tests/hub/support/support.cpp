/*
 * Starts the demo program through the gate and a slot, and lets tests read what it wrote. One log,
 * one slot and one event loop are built on first use and shared by the whole process, so lines of
 * earlier tests stay in view of later ones. Waiting for output means polling snapshots of that
 * log, split into lines and filtered by prefix.
 */
#include "support.hpp"

#include "service/hub/log_buffer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "service/os/error.hpp"

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace tovra::test {
namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

}  // namespace

bool is_system_error_text(const std::string& answer, std::optional<std::uint32_t> code)
{
    if (code) {
        return answer == os::error_text(*code);
    }
    // The whole answer must match: "denied (os error 5)" does, while error 0 or text after the
    // bracket does not.
    static const std::regex SYSTEM_ERROR(R"(.+ \(os error [1-9][0-9]*\))");
    return std::regex_match(answer, SYSTEM_ERROR);
}

hub::LogBuffer& log()
{
    static auto* const log = new hub::LogBuffer;
    return *log;
}

boost::asio::any_io_executor program_loop()
{
    static auto* const loop = [] {
        auto* io = new boost::asio::io_context(1);
        std::thread([io] {
            // Without this guard run() would return as soon as the loop had no work, and later
            // handlers would never be called.
            const auto work = boost::asio::make_work_guard(*io);
            io->run();
        }).detach();
        return io;
    }();
    return loop->get_executor();
}

hub::ProgramSlot& slot()
{
    static auto* const slot = new hub::ProgramSlot(log(), program_loop());
    return *slot;
}

std::string demo_path() { return TOVRA_MANAGED_DEMO; }

std::string start_approved(hub::ProgramSlot& slot, const std::string& path, std::string_view arg)
{
    auto approved = hub::approve(path, {});
    if (!approved) {
        return approved.error();
    }
    return slot.start(std::move(*approved), arg);
}

std::vector<std::string> log_lines()
{
    const auto text = log().snapshot_log();
    std::vector<std::string> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto line_feed = rest.find('\n');
        lines.emplace_back(rest.substr(0, line_feed));
        // The line feed goes with its line: "a\n\nb\n" gives "a", "" and "b", with no empty line
        // after the last feed.
        rest.remove_prefix(line_feed == std::string_view::npos ? rest.size() : line_feed + 1);
    }
    return lines;
}

std::vector<std::string> lines_starting_with(std::string_view prefix)
{
    std::vector<std::string> found;
    for (auto& line : log_lines()) {
        if (line.starts_with(prefix)) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

std::optional<std::string> wait_for_line(std::string_view prefix)
{
    const auto deadline = std::chrono::steady_clock::now() + CHILD_PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found = lines_starting_with(prefix);
        if (!found.empty()) {
            // The oldest match wins, so a prefix that an earlier start also wrote returns that
            // start's line; tests therefore give each program its own tag.
            return found.front();
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    ADD_FAILURE() << "no log line began with \"" << prefix << "\" within " << CHILD_PATIENCE.count()
                  << " s; the log holds:\n"
                  << log().snapshot_log();
    return std::nullopt;
}

std::string from_hex(std::string_view hex)
{
    std::string bytes;
    // Adding to i rather than subtracting from size() keeps empty input from wrapping round; an
    // odd last digit is dropped, so "414" gives "A".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

std::filesystem::path fresh_directory(std::string_view name)
{
    const auto directory = std::filesystem::temp_directory_path() / "tovra-supervision-tests" / name;
    // A second call with the same name deletes what the first one's user left there.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tovra::test
