/*
 * Assembles the status body as text around two parts that are JSON already: the version, which
 * serialize quotes and escapes, and the program's JSON or a literal null.
 */
#include "service/hub/status_report.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

namespace tovra::hub {

std::string status_json(std::string_view version, const std::optional<ProgramStatus>& program)
{
    std::string status = R"({"version":)";
    status += boost::json::serialize(boost::json::string_view(version.data(), version.size()));
    status += R"(,"program":)";
    status += program ? program_json(*program) : "null";
    status += '}';
    return status;
}

}  // namespace tovra::hub
