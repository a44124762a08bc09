#include "service/hub/tun_metric/hidden_program.hpp"
#include "service/hub/tun_metric/tun_metric.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tovra::hub {
namespace {

const auto STANDIN = std::filesystem::path(TOVRA_TEST_DIRECTORY) / program_file_name(POWERSHELL_PROGRAM);

const std::string ADAPTER_LINES = "metric=1 set on Wintun A (ifIndex=7)\r\nmetric=1 set on Wintun B (ifIndex=9)";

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

    // A run with no pause before its attempts, where PowerShell turns up at `target` (a copy
    // of the stand-in) once the first attempt is over: a run that retries would find it.
    struct CountedRun {
        std::string message;
        // How often the adjuster called its pause callback, which it does before each attempt.
        int attempts;
    };
    static CountedRun run_with_late_powershell(std::span<const std::filesystem::path> search_path,
                                               const std::filesystem::path& target)
    {
        int attempts = 0;
        auto message = run_tun_metric_adjuster(search_path, [&attempts, &target] {
            // The second call comes only if the first attempt was followed by another. Without a
            // retry the copy is never made and the count stays at 1. Overwriting is allowed
            // because the target may already hold a file that cannot be started.
            if (++attempts == 2) {
                std::filesystem::copy_file(STANDIN, target, std::filesystem::copy_options::overwrite_existing);
            }
        });
        return {std::move(message), attempts};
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
    // "adapter-after-3" refuses three times, so its fourth run succeeds. In "garbled", the lone
    // byte FF and the cut-off sequence E2 82 each become one replacement character, and the white
    // space around them goes.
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
        // One directory per mode keeps the runs of earlier cases out of this one's count.
        record_into("standin-" + mode);
        test::set_environment("TOVRA_STANDIN_MODE", mode);
        const auto search_path = program_search_path();
        // Only a lower bound is checked, so a slow machine cannot fail it: 10 attempts must take
        // at least 5 seconds, 4 at least 2.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run_tun_metric_adjuster(search_path), message) << mode;
        // Each attempt follows a pause of half a second.
        EXPECT_GE(std::chrono::steady_clock::now() - started, run_count * std::chrono::milliseconds(500)) << mode;
        const auto recorded = runs();
        EXPECT_EQ(recorded.size(), run_count) << mode;
        for (const auto& arguments : recorded) {
            EXPECT_EQ(arguments, expected_arguments) << mode;
        }
    }
}

TEST_F(TunMetric, ThreadBodyLogsItsOneMessage)
{
    test::set_environment("TOVRA_STANDIN_MODE", "adapter");
    adjust_tun_metric(test::log());
    const auto log = test::log().snapshot_log();
    // Searched for rather than compared whole, so other text in the log does not matter.
    EXPECT_NE(log.find("[tun-metric] attempt 1 ok: " + ADAPTER_LINES + "\n"), std::string::npos) << log;
}

TEST_F(TunMetric, NoPowerShellAnywhereIsASpawnErrorWithoutRetry)
{
    const std::vector<std::filesystem::path> search_path{test::fresh_directory("empty-1"),
                                                         test::fresh_directory("empty-2")};
    const auto run = run_with_late_powershell(search_path, search_path.back() / STANDIN.filename());
    EXPECT_EQ(run.message, "[tun-metric] PowerShell spawn error: program not found");
    EXPECT_EQ(run.attempts, 1);
}

TEST_F(TunMetric, ADirectoryNamedLikePowerShellIsPassedOver)
{
    test::set_environment("TOVRA_STANDIN_MODE", "adapter");
    const auto decoy = test::fresh_directory("decoy");
    std::filesystem::create_directory(decoy / STANDIN.filename());
    // The decoy comes first, so success shows that the search went on past a directory bearing the
    // program's name.
    const std::vector<std::filesystem::path> search_path{decoy, STANDIN.parent_path()};
    EXPECT_EQ(run_tun_metric_adjuster(search_path), "[tun-metric] attempt 1 ok: " + ADAPTER_LINES);
}

TEST_F(TunMetric, PowerShellThatCannotBeStartedIsASpawnErrorWithoutRetry)
{
    const auto directory = test::fresh_directory("broken");
    const auto broken = directory / STANDIN.filename();
    test::write_file(broken, "no program at all\n");
    const std::vector<std::filesystem::path> search_path{directory};
    const auto run = run_with_late_powershell(search_path, broken);
    // The reason and its number differ between systems, so only the fixed parts of the message are
    // checked.
    EXPECT_TRUE(run.message.starts_with("[tun-metric] PowerShell spawn error: ")) << run.message;
    EXPECT_NE(run.message.find(" (os error "), std::string::npos) << run.message;
    EXPECT_EQ(run.attempts, 1);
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
