#include "service/hub/program/program_process.hpp"
#include "service/hub/program/program_slot.hpp"
#include "service/os/error.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tovra::hub {
namespace {

std::string start_demo(std::string_view arg) { return test::start_approved(test::slot(), test::demo_path(), arg); }

// The id that a demo program started with "tag:TAG;pid;..." reports.
std::uint64_t reported_id(const std::string& tag)
{
    const auto line = test::wait_for_line(tag + " pid=");
    if (!line) {
        return 0;
    }
    return std::stoull(line->substr(tag.size() + 5));
}

// The newest log entry that is not a metric adjuster's: those of earlier starts may come
// at any time.
std::string newest_entry()
{
    const auto text = test::log().snapshot_log();
    std::string_view rest(text);
    std::string newest;
    // Every entry ends with a line feed, and entries are joined with another one.
    while (!rest.empty()) {
        const auto end = rest.find("\n\n");
        const auto entry = rest.substr(0, end == std::string_view::npos ? rest.size() - 1 : end);
        if (!entry.starts_with("[tun-metric]")) {
            newest = entry;
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    }
    return newest;
}

class ManagedChild : public testing::Test {
protected:
    void TearDown() override { test::slot().stop(); }
};

TEST_F(ManagedChild, StopWithNothingRunningReturns)
{
    test::slot().stop();
    test::slot().stop();
}

TEST_F(ManagedChild, SecondStartEndsTheFirstAndWaitsForItsEnd)
{
    ASSERT_EQ(start_demo("tag:FIRST;pid;sleep:600000"), "");
    const test::ProcessWatch first(reported_id("FIRST"));
    EXPECT_FALSE(first.ended());

    ASSERT_EQ(start_demo("tag:SECOND;pid;sleep:600000"), "");
    // launch_child returns only after the first program has ended.
    EXPECT_TRUE(first.ended());
    // Asked to end, it had no handler: where the exit code can be seen (Windows), it is the
    // default handler's.
    EXPECT_EQ(first.exit_code().value_or(test::ENDED_UNHANDLED.value), test::ENDED_UNHANDLED.value);

    const test::ProcessWatch second(reported_id("SECOND"));
    EXPECT_FALSE(second.ended());
    test::slot().stop();
    EXPECT_TRUE(second.ended());
    EXPECT_EQ(second.exit_code().value_or(test::ENDED_UNHANDLED.value), test::ENDED_UNHANDLED.value);
}

// Whatever the file, a program created from it as a start creates one, opened and then
// started through its launch path, fails with the cause that the system gives.
TEST(ProgramProcess, CreationThatTheSystemRefusesFailsWithItsCause)
{
    const auto refused = test::files_the_system_will_not_start(test::fresh_directory("created-from-refused"));
    ASSERT_FALSE(refused.empty());
    for (const auto& [path, code] : refused) {
        const auto file = hash_executable(path.string(), {});
        ASSERT_TRUE(file.file()) << path;
        const auto image = launch_path(file.file());
        ASSERT_TRUE(image) << path;

        const auto started = ProgramProcess::start(*image, path.string(), "x");

        ASSERT_FALSE(started) << path;
        EXPECT_EQ(started.error().code, code) << path;
    }
}

// The answer and the log name the cause that the system gave (for each cause, see above):
// files that the gate approves, which the system then refuses.
TEST_F(ManagedChild, FailedCreationIsLoggedAnsweredWithItsCauseAndLeavesNoProgram)
{
    const auto refused = test::approved_files_the_system_will_not_start(test::fresh_directory("refused-by-the-system"));
    ASSERT_FALSE(refused.empty());
    int count = 0;
    for (const auto& [path, code] : refused) {
        const auto tag = "BEFORE-FAILURE-" + std::to_string(++count);
        ASSERT_EQ(start_demo("tag:" + tag + ";pid;sleep:600000"), "");
        const test::ProcessWatch earlier(reported_id(tag));

        const auto answer = test::start_approved(test::slot(), path.string(), "x");

        EXPECT_TRUE(test::is_system_error_text(answer, code)) << answer << " for " << path;
        EXPECT_EQ(newest_entry(), answer) << path;
        EXPECT_TRUE(earlier.ended()) << path;
    }
}

TEST_F(ManagedChild, ArgumentWithNulIsRefusedAfterTheRunningProgramEnded)
{
    ASSERT_EQ(start_demo("tag:BEFORE-NUL;pid;sleep:600000"), "");
    const test::ProcessWatch earlier(reported_id("BEFORE-NUL"));

    const auto answer = start_demo(std::string("lines:a") + '\0' + "b");
    EXPECT_EQ(answer, "nul byte found in provided data");
    EXPECT_EQ(newest_entry(), answer);
    EXPECT_TRUE(earlier.ended());
}

TEST_F(ManagedChild, ProgramSeesTheServiceEnvironmentAndDirectory)
{
    test::set_environment("TOVRA_TEST_MARKER", "marker value 42");
    ASSERT_EQ(start_demo("tag:ENV;env:TOVRA_TEST_MARKER;env:TOVRA_TEST_UNSET;cwd"), "");
    test::set_environment("TOVRA_TEST_MARKER", std::nullopt);

    EXPECT_EQ(test::wait_for_line("ENV env:TOVRA_TEST_MARKER"), "ENV env:TOVRA_TEST_MARKER=marker value 42");
    EXPECT_EQ(test::wait_for_line("ENV env:TOVRA_TEST_UNSET"), "ENV env:TOVRA_TEST_UNSET unset");
    const auto directory = test::wait_for_line("ENV cwd=");
    ASSERT_TRUE(directory);
    EXPECT_TRUE(std::filesystem::equivalent(directory->substr(8), std::filesystem::current_path())) << *directory;
}

TEST_F(ManagedChild, StandardErrorIsLoggedLineByLineAndStandardOutputIsNot)
{
    ASSERT_EQ(start_demo("stdout:OUT-captured;crlf:ERR-1|ERR-2;raw:ERR-3\\r\\r\\nERR-4\\n\\n;lines:ERR-5;raw:ERR-6"),
              "");
    ASSERT_TRUE(test::wait_for_line("ERR-6"));
    EXPECT_EQ(test::lines_starting_with("ERR-"),
              (std::vector<std::string>{"ERR-1", "ERR-2", "ERR-3\r", "ERR-4", "ERR-5", "ERR-6"}));
    EXPECT_TRUE(test::lines_starting_with("OUT-").empty());
}

TEST_F(ManagedChild, StandardOutputIsTheServicesOwn)
{
    const auto path = test::fresh_directory("standard-output") / "output";
    {
        const test::StandardOutputToFile output(path);
        ASSERT_EQ(start_demo("stdout:OUT-own;lines:ERR-after-output"), "");
        ASSERT_TRUE(test::wait_for_line("ERR-after-output"));
    }
    std::ifstream file(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(written, "OUT-own\n");
}

std::vector<std::uint64_t> reported_list(const std::string& line)
{
    std::vector<std::uint64_t> values;
    std::string_view list = std::string_view(line).substr(line.find('=') + 1);
    while (!list.empty()) {
        const auto comma = list.find(',');
        values.push_back(std::stoull(std::string(list.substr(0, comma))));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return values;
}

// A socket, a file and a pipe end of the service, inheritable all three, are held while the
// program is created: it gets none of them, only its three standard streams. Values are
// reused, so the program tries to write to each value and the test looks where it would
// have arrived.
TEST_F(ManagedChild, ProgramInheritsOnlyItsStandardStreams)
{
    const test::ListeningSocket own(test::ListeningSocket::Inheritance::none);
    const test::ListeningSocket socket(test::ListeningSocket::Inheritance::inheritable);
    const test::InheritableFile file(test::fresh_directory("inheritance") / "file");
    const test::InheritablePipe pipe;
    ASSERT_EQ(start_demo("tag:HANDLES;write:" + std::to_string(file.handle()) +
                         ":LEAKED;write:" + std::to_string(pipe.write_end()) + ":LEAKED;sockets;handles"),
              "");

    const auto sockets_line = test::wait_for_line("HANDLES sockets=");
    ASSERT_TRUE(sockets_line);
    const auto ports = reported_list(*sockets_line);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), own.port()), 0) << *sockets_line;
    EXPECT_EQ(std::count(ports.begin(), ports.end(), socket.port()), 0) << *sockets_line;
    const auto handles_line = test::wait_for_line("HANDLES handles=");
    ASSERT_TRUE(handles_line);
    // The writes came before the reports.
    EXPECT_EQ(file.contents(), "");
    EXPECT_EQ(pipe.received(), "");
    if (test::STANDARD_STREAMS_ARE_THE_LOWEST_HANDLES) {
        for (const auto handle : reported_list(*handles_line)) {
            EXPECT_LE(handle, 2u) << *handles_line;
        }
    }
}

TEST_F(ManagedChild, StartedProgramIsTheFileThatWasHashed)
{
    const auto directory = test::fresh_directory("swap");
    const auto program = directory / "program";
    const auto impostor = directory / "impostor";
    std::filesystem::copy_file(test::demo_path(), program);
    test::write_file(impostor, "#!/bin/sh\necho IMPOSTOR >&2\n");
    std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);

    auto executable = approve(program.string(), {});
    ASSERT_TRUE(executable) << executable.error();
    // Replacing the file between the hash and the start is refused (Windows) or does not
    // matter (POSIX): either way the program started is the one hashed.
    std::error_code ignored;
    std::filesystem::rename(impostor, program, ignored);
    ASSERT_EQ(test::slot().start(std::move(*executable), "tag:SWAPPED;argv"), "");

    const auto count = test::wait_for_line("SWAPPED argc=");
    EXPECT_EQ(count, "SWAPPED argc=2");
    const auto name = test::wait_for_line("SWAPPED argv[0]=");
    ASSERT_TRUE(name);
    EXPECT_EQ(test::from_hex(name->substr(16)), program.string());
    EXPECT_TRUE(test::lines_starting_with("IMPOSTOR").empty());
}

}  // namespace
}  // namespace tovra::hub
