#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace tovra::hub {

// The start request's body: the executable to start and its one argument.
struct StartParams {
    std::string path;
    std::string arg;
};

// Whether a Content-Type value names JSON (application/json, any case, any parameters).
bool is_json_content_type(std::string_view value);

// Decodes a start body: an object with the string members "path" and "arg" (other members
// ignored), or an array of exactly those two strings. The error is a description of the
// first problem, ending with its line and column in the body.
boost::system::result<StartParams, std::string> decode_start_params(std::string_view body);

}  // namespace tovra::hub
