// The gate of every start as a table: which files it approves, the refusal of the others, and
// what each of its options changes. The approved file is a copy of the demo, byte for byte,
// which no program runs: a test may try to open it for writing.
#include "service/hub/approval/approval.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tovra::hub {
namespace {

using namespace std::chrono_literals;

std::string refusal_quoting(std::string_view digest)
{
    return "The SHA256 hash of the program requesting execution is: " + std::string(digest) +
           ". The helper program only allows execution of applications with the SHA256 hash: " +
           std::string(ALLOWED_DIGEST) + ".";
}

struct ApprovalCase {
    std::string name;
    std::filesystem::path path;
    GateOptions options;
    // The digest that the refusal quotes; nothing when the file is approved.
    std::optional<std::string> refused_digest;
    // Whether the gate holds the file open when it calls the options' hold.
    bool held;
};

// What the options' report and hold saw of one approval, in order.
struct Seen {
    std::vector<std::string> steps;
    std::chrono::steady_clock::time_point hashing;
    std::chrono::steady_clock::time_point hashed;
    bool writer_refused_while_held = false;
};

// An existing file that a writer cannot open is held by the gate (where the system lets a
// holder refuse writers at all).
bool refuses_writers(const std::filesystem::path& path)
{
    if (!std::filesystem::exists(path)) {
        return false;
    }
    const std::ofstream writer(path, std::ios::binary | std::ios::app);
    return !writer.is_open();
}

Approval approve_watched(const ApprovalCase& c, Seen& seen)
{
    auto options = c.options;
    options.report = [&seen](GateStep step) {
        const bool hashing = step == GateStep::hashing;
        seen.steps.emplace_back(hashing ? "hashing" : "hashed");
        (hashing ? seen.hashing : seen.hashed) = std::chrono::steady_clock::now();
    };
    options.hold_hashed = [&seen, &c] {
        seen.steps.emplace_back("held");
        seen.writer_refused_while_held = refuses_writers(c.path);
    };
    return approve(c.path.string(), options);
}

TEST(Approve, ApprovesOnlyTheAllowedDigestAndQuotesEveryOtherInItsRefusal)
{
    const auto directory = test::fresh_directory("approval");
    const auto copy = directory / "copy-of-the-demo";
    std::filesystem::copy_file(test::demo_path(), copy);
    const auto other = directory / "other-program";
    test::write_file(other, "not the approved program\n");
    // POSIX paths name no drive: any drive counted as a share changes nothing there.
    const auto drive = test::drive_of(copy);
    const std::optional<std::string> approved;

    const std::vector<ApprovalCase> cases{
        {"the approved program", copy, {}, approved, true},
        // Digest from an independent SHA-256.
        {"another program", other, {}, "3038aae41f9a7195176220b46dd4b2c78fb84a995764789e6f983cd31c9be184", true},
        {"a path to no file", directory / "missing", {}, "", false},
        {"the approved program, no file opened", copy, {.opens_no_file = true}, "", false},
        {"the approved program, its drive counted as a share",
         copy,
         {.drive_counted_as_share = drive.value_or('C')},
         drive ? std::optional<std::string>("") : approved,
         !drive},
        {"the approved program after a wait", copy, {.wait_before_hashing = 50ms}, approved, true},
    };
    for (const auto& c : cases) {
        Seen seen;
        const auto approval = approve_watched(c, seen);

        EXPECT_EQ(seen.steps, (std::vector<std::string>{"hashing", "hashed", "held"})) << c.name;
        EXPECT_GE(seen.hashed - seen.hashing, c.options.wait_before_hashing) << c.name;
        EXPECT_EQ(seen.writer_refused_while_held, c.held && test::HASHED_FILE_REFUSES_WRITERS) << c.name;
        if (c.refused_digest) {
            ASSERT_FALSE(approval) << c.name;
            EXPECT_EQ(approval.error(), refusal_quoting(*c.refused_digest)) << c.name;
            EXPECT_FALSE(refuses_writers(c.path)) << c.name << ": a refused file is closed again";
            continue;
        }
        ASSERT_TRUE(approval) << c.name << ": " << approval.error();
        EXPECT_EQ(approval->path(), c.path.string()) << c.name;
        const auto launched = launch_path(approval->file());
        ASSERT_TRUE(launched) << c.name;
        EXPECT_TRUE(test::same_file(*launched, c.path)) << c.name;
        EXPECT_EQ(refuses_writers(c.path), test::HASHED_FILE_REFUSES_WRITERS) << c.name << ": held until dropped";
    }
}

}  // namespace
}  // namespace tovra::hub
