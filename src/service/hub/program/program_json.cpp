/*
 * Turns a program's status into compact JSON, with times as fixed-width UTC text. program_json
 * builds the object member by member and gets its times from utc_timestamp and its state from
 * state_name.
 */
#include "service/hub/program/program_json.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <array>
#include <cstdio>
#include <string_view>

namespace tovra::hub {
namespace {

std::string_view state_name(ProgramState state)
{
    switch (state) {
        case ProgramState::running:
            return "running";
        case ProgramState::exited:
            return "exited";
        case ProgramState::stopped:
            return "stopped";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new state is not handled above.
    return {};
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day stays non-negative even before 1970, and
    // 12:00:00.1239 is shown as 12:00:00.123.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<milliseconds>(time - day)};
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text.data();
}

std::string program_json(const ProgramStatus& program)
{
    // The object keeps the order of insertion, so the order of these assignments is the order of
    // the output.
    boost::json::object object;
    object["pid"] = program.pid;
    object["started"] = utc_timestamp(program.started);
    object["state"] = state_name(program.state);
    // Until the program has ended, ended and end hold no meaningful values.
    if (program.state != ProgramState::running) {
        object["ended"] = utc_timestamp(program.ended);
        object[program.end.cause == ProgramEnd::Cause::signal ? "signal" : "exit_code"] = program.end.value;
        if (program.state == ProgramState::stopped) {
            object["forced"] = program.forced;
        }
    }
    return boost::json::serialize(object);
}

}  // namespace tovra::hub
