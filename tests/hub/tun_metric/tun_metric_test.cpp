#include "service/hub/tun_metric/program_search.hpp"
#include "service/hub/tun_metric/tun_metric.hpp"
#include "support.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

namespace tovra::hub {
namespace {

const auto STANDIN = std::filesystem::path(TOVRA_TEST_DIRECTORY) / program_file_name(POWERSHELL_PROGRAM);

const std::string ADAPTER_LINES = "metric=1 set on Wintun A (ifIndex=7)\r\nmetric=1 set on Wintun B (ifIndex=9)";

// The longest a run can take: every attempt's pause, and a PowerShell that starts slowly.
const auto RUN_PATIENCE = TUN_METRIC_ATTEMPTS * (TUN_METRIC_DELAY + test::CHILD_PATIENCE);

// The adjuster of this test program, never destroyed, on the loop where slots notice their
// programs' ends, logging into the test program's log.
TunMetricAdjuster& adjuster()
{
    static auto* const adjuster = new TunMetricAdjuster(test::log(), test::program_loop());
    return *adjuster;
}

// The adjusters' messages in the log, oldest first: each a whole entry, line feeds and all.
std::vector<std::string> messages()
{
    std::vector<std::string> found;
    for (auto& event : test::log().events_after(0, std::numeric_limits<std::size_t>::max()).events) {
        if (event.kind == LogEvent::Kind::entry && event.text.starts_with("[tun-metric]")) {
            found.push_back(std::move(event.text));
        }
    }
    return found;
}

// Waits until the log holds at least `count` messages and returns them; a failure when they
// have not come within the patience.
std::vector<std::string> wait_for_messages(std::size_t count, std::chrono::steady_clock::duration patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto found = messages();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = messages();
    }
    EXPECT_GE(found.size(), count) << "the log holds:\n" << test::log().snapshot_log();
    return found;
}

// One run over `search_path`: its one message, once it is logged.
std::string adjust(std::vector<std::filesystem::path> search_path)
{
    const auto before = messages().size();
    adjuster().start(std::move(search_path));
    const auto messages = wait_for_messages(before + 1, RUN_PATIENCE);
    return messages.size() > before ? messages.back() : std::string();
}

// The stand-in PowerShell sits beside this test's executable, where the search looks first.
class TunMetric : public testing::Test {
protected:
    void SetUp() override { record_into("standin"); }

    void record_into(const std::string& name)
    {
        record_ = test::fresh_directory(name);
        test::set_environment("TOVRA_STANDIN_RECORD", record_.string());
    }

    void TearDown() override
    {
        // Runs after a failed assertion too, so no test passes its mode on to the next.
        test::set_environment("TOVRA_STANDIN_RECORD", std::nullopt);
        test::set_environment("TOVRA_STANDIN_MODE", std::nullopt);
    }

    // The arguments of each run of the stand-in, in order.
    std::vector<std::vector<std::string>> runs() const
    {
        std::vector<std::vector<std::string>> found;
        for (int run = 1;; ++run) {
            std::ifstream file(record_ / ("run-" + std::to_string(run)), std::ios::binary);
            if (!file) {
                return found;
            }
            std::vector<std::string> arguments;
            std::string argument;
            // Each argument ends with a NUL: "a\0\0b\0" reads as "a", "" and "b". Empty arguments
            // are kept, and the last NUL adds none.
            while (std::getline(file, argument, '\0')) {
                arguments.push_back(argument);
            }
            found.push_back(arguments);
        }
    }

    std::filesystem::path record_;
};

struct AdjusterCase {
    std::string mode;
    std::string message;
    // Both the number of record files expected and, at half a second each, the least time the case
    // must take.
    std::size_t runs;
};

TEST_F(TunMetric, RetriesUntilAnAdapterIsThereOrTheTenthAttempt)
{
    const AdjusterCase cases[] = {
        {"adapter", "[tun-metric] attempt 1 ok: " + ADAPTER_LINES, 1},
        {"adapter-after-3", "[tun-metric] attempt 4 ok: " + ADAPTER_LINES, 4},
        {"garbled", "[tun-metric] attempt 1 ok: \xEF\xBF\xBD ok \xEF\xBF\xBD", 1},
        {"never",
         "[tun-metric] gave up after 10 attempts: stdout=no wintun adapter yet stderr=Get-NetAdapter: access denied",
         10},
        // Its adapter lines do not make a run that crashed a success.
        {"crash", "[tun-metric] gave up after 10 attempts: stdout=" + ADAPTER_LINES + " stderr=", 10},
    };
    const std::vector<std::string> expected_arguments(POWERSHELL_ARGUMENTS.begin(), POWERSHELL_ARGUMENTS.end());
    for (const auto& [mode, message, run_count] : cases) {
        record_into("standin-" + mode);
        test::set_environment("TOVRA_STANDIN_MODE", mode);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(adjust(program_search_path()), message) << mode;
        // Each attempt follows a pause of half a second.
        EXPECT_GE(std::chrono::steady_clock::now() - started, run_count * std::chrono::milliseconds(500)) << mode;
        const auto recorded = runs();
        EXPECT_EQ(recorded.size(), run_count) << mode;
        for (const auto& arguments : recorded) {
            EXPECT_EQ(arguments, expected_arguments) << mode;
        }
    }
}

// Runs started together each take their attempts and log their one message; none waits for
// another's pauses.
TEST_F(TunMetric, RunsStartedTogetherEachLogTheirOneMessage)
{
    constexpr std::size_t RUNS = 5;
    test::set_environment("TOVRA_STANDIN_MODE", "adapter");
    const auto before = messages().size();
    for (std::size_t run = 0; run < RUNS; ++run) {
        adjuster().start(program_search_path());
    }
    const auto messages = wait_for_messages(before + RUNS, RUN_PATIENCE);
    ASSERT_EQ(messages.size(), before + RUNS);
    for (auto message = messages.begin() + static_cast<std::ptrdiff_t>(before); message != messages.end(); ++message) {
        EXPECT_EQ(*message, "[tun-metric] attempt 1 ok: " + ADAPTER_LINES);
    }
}

TEST_F(TunMetric, NoPowerShellAnywhereIsASpawnError)
{
    EXPECT_EQ(adjust({test::fresh_directory("empty-1"), test::fresh_directory("empty-2")}),
              "[tun-metric] PowerShell spawn error: program not found");
}

TEST_F(TunMetric, ADirectoryNamedLikePowerShellIsPassedOver)
{
    test::set_environment("TOVRA_STANDIN_MODE", "adapter");
    const auto decoy = test::fresh_directory("decoy");
    std::filesystem::create_directory(decoy / STANDIN.filename());
    EXPECT_EQ(adjust({decoy, STANDIN.parent_path()}), "[tun-metric] attempt 1 ok: " + ADAPTER_LINES);
}

TEST_F(TunMetric, PowerShellThatCannotBeStartedIsASpawnError)
{
    const auto directory = test::fresh_directory("broken");
    test::write_file(directory / STANDIN.filename(), "no program at all\n");
    const auto message = adjust({directory});
    EXPECT_TRUE(message.starts_with("[tun-metric] PowerShell spawn error: ")) << message;
    EXPECT_NE(message.find(" (os error "), std::string::npos) << message;
}

// An adjuster that ends cancels its runs: a run waiting out its pause logs nothing, and its
// cancelled wait, which completes after the adjuster has gone, touches nothing of it.
TEST_F(TunMetric, AnAdjusterThatEndsCancelsItsRuns)
{
    LogBuffer log;
    boost::asio::io_context loop(1);
    auto adjuster = std::make_unique<TunMetricAdjuster>(log, loop.get_executor());
    adjuster->start(program_search_path());
    adjuster.reset();
    loop.run();
    EXPECT_EQ(log.snapshot_log(), "");
    EXPECT_TRUE(runs().empty());
}

// Whether another attempt follows an attempt's outcome, and the run's message when none does.
TEST(TunMetricAttempts, OnlyAPowerShellThatFailsBeforeTheLastAttemptIsTriedAgain)
{
    const auto ran = [](std::uint32_t exit_code) {
        return AttemptOutcome(os::ProgramOutput{" out \r\n", "\terr\n", exit_code});
    };
    const auto not_run = [](std::string why) { return AttemptOutcome(boost::system::in_place_error, std::move(why)); };
    struct Case {
        int attempt;
        AttemptOutcome outcome;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {1, not_run("program not found"), "[tun-metric] PowerShell spawn error: program not found"},
        {1, not_run("Access is denied. (os error 5)"),
         "[tun-metric] PowerShell spawn error: Access is denied. (os error 5)"},
        {4, not_run("program not found"), "[tun-metric] PowerShell spawn error: program not found"},
        {1, ran(0), "[tun-metric] attempt 1 ok: out"},
        {7, ran(0), "[tun-metric] attempt 7 ok: out"},
        {1, ran(1), std::nullopt},
        {TUN_METRIC_ATTEMPTS - 1, ran(137), std::nullopt},
        {TUN_METRIC_ATTEMPTS, ran(1), "[tun-metric] gave up after 10 attempts: stdout=out stderr=err"},
    };
    for (const auto& [attempt, outcome, message] : cases) {
        EXPECT_EQ(message_after_attempt(attempt, outcome), message) << attempt;
    }
}

TEST_F(TunMetric, SearchBeginsInTheHelpersOwnDirectoryAndEndsWithPath)
{
    const auto directory = test::fresh_directory("on-path");
    const char* saved = std::getenv("PATH");
    test::set_environment("PATH", directory.string());
    const auto search_path = program_search_path();
    test::set_environment("PATH", saved == nullptr ? std::nullopt : std::optional<std::string>(saved));
    ASSERT_GE(search_path.size(), 2u);
    // Compared as files, because the two paths may be spelled differently.
    EXPECT_TRUE(std::filesystem::equivalent(search_path.front(), TOVRA_TEST_DIRECTORY)) << search_path.front();
    EXPECT_EQ(search_path.back(), directory);
}

// A service's working directory is no place to find programs in: PATH entries that are
// empty or relative lead nowhere, even where a PowerShell waits.
TEST_F(TunMetric, SearchSkipsEmptyAndRelativePathEntries)
{
    const auto working = test::fresh_directory("working");
    std::filesystem::create_directory(working / "bin");
    // The copies lie where ".", an empty entry and "bin" would lead from the working directory.
    const std::vector<std::filesystem::path> planted{working / STANDIN.filename(),
                                                     working / "bin" / STANDIN.filename()};
    for (const auto& copy : planted) {
        std::filesystem::copy_file(STANDIN, copy);
    }
    const auto absolute = test::fresh_directory("absolute-on-path");
    const std::string separator(1, test::PATH_LIST_SEPARATOR);

    const char* path = std::getenv("PATH");
    // Copied into a string before PATH changes, since the pointer from getenv need not stay valid
    // after that.
    const auto saved_path = path == nullptr ? std::nullopt : std::optional<std::string>(path);
    const auto saved_directory = std::filesystem::current_path();
    std::filesystem::current_path(working);
    // With ':' as separator this is ":.:bin:<absolute>:", whose entries are empty, ".", "bin", the
    // absolute directory and empty again. The absolute one must therefore come last in the result
    // although an entry follows it.
    test::set_environment("PATH", separator + "." + separator + "bin" + separator + absolute.string() + separator);
    const auto search_path = program_search_path();
    EXPECT_EQ(search_path.back(), absolute);
    for (const auto& directory : search_path) {
        EXPECT_TRUE(directory.is_absolute()) << directory;
        for (const auto& copy : planted) {
            // same_file is also false where a directory holds no such program, so directories
            // without one pass.
            EXPECT_FALSE(test::same_file(directory / STANDIN.filename(), copy)) << directory;
        }
    }
    // The checks above are EXPECTs, which go on after a failure, so these two restorations are
    // still reached.
    test::set_environment("PATH", saved_path);
    std::filesystem::current_path(saved_directory);
}

TEST(TunMetricOutput, DecodingReplacesInvalidBytesAndTrimsOnlyTheEnds)
{
    // The white space between "a" and "b" stays, line break included.
    EXPECT_EQ(decode_program_output(" \r\n a \r\n b \t\r\n"), "a \r\n b");
    // An em space and a no-break space are trimmed too, so trimming goes beyond ASCII white space.
    EXPECT_EQ(decode_program_output("\xE2\x80\x83x\xC2\xA0"), "x");
    // A sequence cut short gives one replacement character for all its bytes, whereas C0 and AF,
    // which can begin no valid sequence, give one each.
    EXPECT_EQ(decode_program_output("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_program_output("a\xC0\xAF"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decode_program_output(""), "");
}

}  // namespace
}  // namespace tovra::hub
