/*
 * Starts the demo program once per argument, from empty to quotes, backslashes and non-ASCII text,
 * and compares the bytes it reports in hex with those passed in.
 */
#include "service/hub/program/program_slot.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovra::hub {
namespace {

// The demo program takes its commands from the environment here, so that the argument
// itself can be anything, and reports the arguments it received.
class ArgumentRoundTrip : public testing::Test {
protected:
    void TearDown() override
    {
        // Runs even when an ASSERT has left the test early, so the variable can't reach programs
        // that later tests start.
        test::set_environment("TOVRA_DEMO_COMMANDS", std::nullopt);
        test::slot().stop();
    }
};

TEST_F(ArgumentRoundTrip, ArgumentReachesTheProgramExactlyAsOneArgument)
{
    const std::string arguments[] = {
        "",
        "plain",
        "with space",
        "tab\there",
        "  leading and trailing  ",
        "quote\"inside",
        "\"",
        "\"\"",
        "back\\slash",
        "trailing\\",
        "trailing space\\",
        "two trailing\\\\",
        "\\\"",
        "a\\\\\"b c",
        "ends in quote \\\"",
        "caf\xC3\xA9 \xE2\x82\xAC",
        "commands;look;alike:here",
    };
    int index = 0;
    for (const auto& argument : arguments) {
        // A tag per round keeps a wait from matching an earlier round's line; the space after it
        // tells "ROUND-1" from "ROUND-10".
        const auto tag = "ROUND-" + std::to_string(index++);
        test::set_environment("TOVRA_DEMO_COMMANDS", "tag:" + tag + ";argv");
        ASSERT_EQ(test::start_approved(test::slot(), test::demo_path(), argument), "");
        EXPECT_EQ(test::wait_for_line(tag + " argc="), tag + " argc=2") << argument;
        const auto name = test::wait_for_line(tag + " argv[0]=");
        const auto received = test::wait_for_line(tag + " argv[1]=");
        ASSERT_TRUE(name && received) << argument;
        // Skips the tag and the 9 characters of " argv[0]=": for "ROUND-0" the hex begins at
        // offset 16.
        EXPECT_EQ(test::from_hex(name->substr(tag.size() + 9)), test::demo_path());
        EXPECT_EQ(test::from_hex(received->substr(tag.size() + 9)), argument);
    }
}

}  // namespace
}  // namespace tovra::hub
