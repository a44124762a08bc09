/*
 * Compares the hub's status JSON, as whole strings, with the text expected for no program and for
 * a running, exited or stopped one, so member order and spacing count as much as values.
 */
#include "service/hub/status_report.hpp"

#include "calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tovra::hub {
namespace {

using namespace std::chrono;

using support::at;

TEST(StatusJson, NamesTheVersionAndTheProgramWithItsMembersInOrder)
{
    // The two times differ in their milliseconds too, so swapped or truncated ones would fail.
    const auto started = at(2026y / 12 / 15, 12h, 0min, 0s, 123ms);
    const auto ended = at(2026y / 12 / 15, 12h, 3min, 10s, 456ms);
    // Sets `ended` even for the running case, whose JSON must still leave it out: the state
    // decides which members appear, and `forced` shows only when stopped.
    const auto program = [&](ProgramState state, ProgramEnd end, bool forced) {
        return ProgramStatus{4242, started, state, ended, end, forced};
    };
    // Ends after a comma, so each case that uses it goes on with "state" and closes both objects.
    const std::string head = R"({"version":"1.2.3","program":{"pid":4242,"started":"2026-12-15T12:00:00.123Z",)";
    const struct {
        std::optional<ProgramStatus> program;
        // The exit code 3221225477 is above 2147483647, so a signed 32-bit conversion would print
        // it as negative.
        std::string json;
    } cases[] = {
        {std::nullopt, R"({"version":"1.2.3","program":null})"},
        {program(ProgramState::running, {}, false), head + R"("state":"running"}})"},
        {program(ProgramState::exited, {ProgramEnd::Cause::exit_code, 3}, false),
         head + R"("state":"exited","ended":"2026-12-15T12:03:10.456Z","exit_code":3}})"},
        {program(ProgramState::exited, {ProgramEnd::Cause::exit_code, 3221225477U}, false),
         head + R"("state":"exited","ended":"2026-12-15T12:03:10.456Z","exit_code":3221225477}})"},
        {program(ProgramState::exited, {ProgramEnd::Cause::signal, 11}, false),
         head + R"("state":"exited","ended":"2026-12-15T12:03:10.456Z","signal":11}})"},
        {program(ProgramState::stopped, {ProgramEnd::Cause::exit_code, 0}, false),
         head + R"("state":"stopped","ended":"2026-12-15T12:03:10.456Z","exit_code":0,"forced":false}})"},
        {program(ProgramState::stopped, {ProgramEnd::Cause::signal, 9}, true),
         head + R"("state":"stopped","ended":"2026-12-15T12:03:10.456Z","signal":9,"forced":true}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_json("1.2.3", c.program), c.json);
    }
}

}  // namespace
}  // namespace tovra::hub
