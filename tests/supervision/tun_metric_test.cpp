#include "service/hub/supervision/hidden_program.hpp"
#include "service/hub/supervision/sha256.hpp"
#include "service/hub/supervision/tun_metric.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tovra::hub {
namespace {

// The inner line break stays as the program wrote it, carriage return included, because trimming
// touches the ends alone.
const std::string ADAPTER_LINES = "metric=1 set on Wintun A (ifIndex=7)\r\nmetric=1 set on Wintun B (ifIndex=9)";

// The stand-in PowerShell sits beside this test's executable, where the search looks first.
class TunMetric : public testing::Test {
protected:
    void SetUp() override { record_into("standin"); }

    void record_into(const std::string& name)
    {
        // A fresh directory for each name keeps earlier run files out of the count made by runs().
        record_ = test::fresh_directory(name);
        test::set_environment("TOVRA_STANDIN_RECORD", record_.string());
    }

    void TearDown() override
    {
        // The environment belongs to the whole test process, so leftover settings would reach
        // later tests.
        test::set_environment("TOVRA_STANDIN_RECORD", std::nullopt);
        test::set_environment("TOVRA_STANDIN_MODE", std::nullopt);
    }

    // The arguments of each run of the stand-in, in order.
    std::vector<std::vector<std::string>> runs() const
    {
        std::vector<std::vector<std::string>> found;
        // Counting stops at the first number without a file, so the records must be numbered from
        // run-1 without gaps.
        for (int run = 1;; ++run) {
            std::ifstream file(record_ / ("run-" + std::to_string(run)), std::ios::binary);
            if (!file) return found;
            std::vector<std::string> arguments;
            // Arguments are separated by NUL bytes, so spaces and line breaks inside one survive,
            // and an empty argument still counts as an entry.
            std::string argument;
            while (std::getline(file, argument, '\0')) arguments.push_back(argument);
            found.push_back(arguments);
        }
    }

    std::filesystem::path record_;
};

struct AdjusterCase {
    std::string mode;
    std::string message;
    std::size_t runs;
};

TEST_F(TunMetric, RetriesUntilAnAdapterIsThereOrTheTenthAttempt)
{
    // The last column is the expected number of runs: adapter-after-3 fails three times and
    // succeeds on the fourth, while never uses up all ten. In the garbled case invalid output
    // bytes must arrive as U+FFFD, written here as EF BF BD.
    const AdjusterCase cases[] = {
        {"adapter", "[tun-metric] attempt 1 ok: " + ADAPTER_LINES, 1},
        {"adapter-after-3", "[tun-metric] attempt 4 ok: " + ADAPTER_LINES, 4},
        {"garbled", "[tun-metric] attempt 1 ok: \xEF\xBF\xBD ok \xEF\xBF\xBD", 1},
        {"never",
         "[tun-metric] gave up after 10 attempts: stdout=no wintun adapter yet stderr=Get-NetAdapter: access denied",
         10},
    };
    const std::vector<std::string> expected_arguments(POWERSHELL_ARGUMENTS.begin(), POWERSHELL_ARGUMENTS.end());
    for (const auto& [mode, message, run_count] : cases) {
        record_into("standin-" + mode);
        test::set_environment("TOVRA_STANDIN_MODE", mode);
        const auto search_path = program_search_path();
        // The lower bound includes a pause before the first attempt: one run takes at least 500
        // ms, four take 2 s and ten take 5 s.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run_tun_metric_adjuster(search_path), message) << mode;
        // Each attempt follows a pause of half a second.
        EXPECT_GE(std::chrono::steady_clock::now() - started, run_count * std::chrono::milliseconds(500)) << mode;
        const auto recorded = runs();
        EXPECT_EQ(recorded.size(), run_count) << mode;
        for (const auto& arguments : recorded) EXPECT_EQ(arguments, expected_arguments) << mode;
    }
}

TEST_F(TunMetric, ThreadBodyLogsItsOneMessage)
{
    test::set_environment("TOVRA_STANDIN_MODE", "adapter");
    // Called directly on this thread, so the message is already logged when the snapshot is taken.
    adjust_tun_metric(test::log());
    const auto log = test::log().snapshot_log();
    // The log is shared with other tests, so the line is searched for instead of comparing the
    // whole text.
    EXPECT_NE(log.find("[tun-metric] attempt 1 ok: " + ADAPTER_LINES + "\n"), std::string::npos) << log;
}

TEST_F(TunMetric, NoPowerShellAnywhereIsASpawnErrorWithoutRetry)
{
    const std::vector<std::filesystem::path> search_path{test::fresh_directory("empty-1"),
                                                         test::fresh_directory("empty-2")};
    EXPECT_EQ(run_tun_metric_adjuster(search_path), "[tun-metric] PowerShell spawn error: program not found");
}

TEST_F(TunMetric, PowerShellThatCannotBeStartedIsASpawnErrorWithoutRetry)
{
    // The file has the name the search looks for but no executable content, so the lookup succeeds
    // and the start itself fails.
    const auto directory = test::fresh_directory("broken");
    test::write_file(directory / program_file_name(POWERSHELL_PROGRAM), "no program at all\n");
    const std::vector<std::filesystem::path> search_path{directory};
    const auto message = run_tun_metric_adjuster(search_path);
    // The system's wording differs between platforms, so just the prefix and the presence of an
    // error code are checked.
    EXPECT_TRUE(message.starts_with("[tun-metric] PowerShell spawn error: ")) << message;
    EXPECT_NE(message.find(" (os error "), std::string::npos) << message;
}

TEST_F(TunMetric, SearchBeginsInTheHelpersOwnDirectoryAndEndsWithPath)
{
    const auto directory = test::fresh_directory("on-path");
    const char* saved = std::getenv("PATH");
    test::set_environment("PATH", directory.string());
    const auto search_path = program_search_path();
    test::set_environment("PATH", saved == nullptr ? std::nullopt : std::optional<std::string>(saved));
    // With at least two entries, the front and the back checked below are different elements.
    ASSERT_GE(search_path.size(), 2u);
    // Compares the directories themselves, not their spelling, so another path to the same place
    // passes too.
    EXPECT_TRUE(std::filesystem::equivalent(search_path.front(), TOVRA_TEST_DIRECTORY)) << search_path.front();
    EXPECT_EQ(search_path.back(), directory);
}

// Even a change of whitespace alters the digest, so an edit to TUN_METRIC_SCRIPT needs a new
// expected value here.
TEST(TunMetricScript, IsTheFixedText)
{
    // The digest of the script's 486 bytes, taken apart from this code base.
    Sha256 sha256;
    sha256.update(
        std::span(reinterpret_cast<const unsigned char*>(TUN_METRIC_SCRIPT.data()), TUN_METRIC_SCRIPT.size()));
    const auto digest = sha256.finish();
    std::string hex;
    for (const unsigned char byte : digest) {
        // The high half of the byte comes first: 0xf0 gives "f" and then "0".
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 0x0F];
    }
    EXPECT_EQ(hex, "06f0f227f99f1813e961ebe3988a054f2d952d9cefebc1118d45966460965c4b");
}

TEST(TunMetricOutput, DecodingReplacesInvalidBytesAndTrimsOnlyTheEnds)
{
    EXPECT_EQ(decode_program_output(" \r\n a \r\n b \t\r\n"), "a \r\n b");
    // Trimming covers Unicode spaces as well: an em space in front and a no-break space behind.
    EXPECT_EQ(decode_program_output("\xE2\x80\x83x\xC2\xA0"), "x");
    // A four-byte sequence cut off after three bytes becomes one replacement character, not three.
    EXPECT_EQ(decode_program_output("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    // C0 can never begin valid UTF-8 and AF is a continuation byte without a start, so each is
    // replaced by itself.
    EXPECT_EQ(decode_program_output("a\xC0\xAF"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decode_program_output(""), "");
}

}  // namespace
}  // namespace tovra::hub
