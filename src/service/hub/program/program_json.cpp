#include "service/hub/program/program_json.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "service/text/utc_time.hpp"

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

std::string program_json(const ProgramStatus& program)
{
    boost::json::object object;
    object["pid"] = program.pid;
    object["started"] = text::utc_timestamp(program.started);
    object["state"] = state_name(program.state);
    if (program.state != ProgramState::running) {
        object["ended"] = text::utc_timestamp(program.ended);
        object[program.end.cause == ProgramEnd::Cause::signal ? "signal" : "exit_code"] = program.end.value;
        if (program.state == ProgramState::stopped) {
            object["forced"] = program.forced;
        }
    }
    return boost::json::serialize(object);
}

}  // namespace tovra::hub
