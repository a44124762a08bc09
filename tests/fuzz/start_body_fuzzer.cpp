// The start request's body and content type, through the body decoding and the route
// function. A start that decodes reaches a hub whose starts open no file: whatever path the
// fuzzer invents, the start is refused with the empty digest, and no program is started.
#include "harness_check.hpp"
#include "hub_without_files.hpp"

#include "service/hub/routes.hpp"
#include "service/hub/start_params.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace tovra::fuzz {
namespace {

constexpr std::array<unsigned, 5> API_STATUSES{200, 400, 403, 405, 415};
constexpr std::string_view DESERIALIZE_ERROR = "Request body deserialize error: ";

// The request varies where the route function looks before the body: the method, the
// path's first segment, the Host, an Origin.
struct RequestShape {
    std::uint8_t bits;
    bool with_content_type() const { return bits & 0x01; }
    bool other_method() const { return bits & 0x02; }
    bool longer_path() const { return bits & 0x04; }
    bool other_segment() const { return bits & 0x08; }
    bool with_origin() const { return bits & 0x10; }
    bool foreign_host() const { return (bits >> 5 & 0x03) == 3; }
    std::optional<std::string> host() const
    {
        switch (bits >> 5 & 0x03) {
            case 0:
                return std::nullopt;
            case 1:
                return "127.0.0.1:47890";
            case 2:
                return "LocalHost:47890";
            default:
                return "example.com:47890";
        }
    }
};

unsigned number_at(std::string_view text, std::size_t position)
{
    unsigned value = 0;
    const auto end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data() + position, end, value);
    support::require(parsed.ec == std::errc() && parsed.ptr != text.data() + position, "a position is a number");
    return value;
}

// A decoding error ends with " at line L column C", and that place is a byte of the body or
// the place just past its end: line L exists, and column C is at most one past its last byte.
HARNESS void check_error_position(std::string_view body, std::string_view error)
{
    const auto at = error.rfind(" at line ");
    support::require(at != std::string_view::npos && at > 0, "a decoding error names what and where");
    const auto line = number_at(error, at + 9);
    const auto column_at = error.find(" column ", at);
    support::require(column_at != std::string_view::npos, "a decoding error names a column");
    const auto column = number_at(error, column_at + 8);
    support::require(error.find_first_not_of("0123456789", column_at + 8) == std::string_view::npos,
                     "the position ends the error");
    support::require(line >= 1 && column >= 1, "lines and columns count from 1");
    std::size_t line_start = 0;
    for (unsigned l = 1; l < line; ++l) {
        const auto line_feed = body.find('\n', line_start);
        support::require(line_feed != std::string_view::npos, "the line is in the body");
        line_start = line_feed + 1;
    }
    const auto line_end = std::min(body.find('\n', line_start), body.size());
    support::require(column - 1 <= line_end - line_start, "the column is in its line or just past its end");
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    using support::require;
    FuzzedDataProvider provider(data, size);
    const fuzz::RequestShape shape{provider.ConsumeIntegral<std::uint8_t>()};
    hub::ControlRequest request;
    request.method = shape.other_method() ? "PUT" : "POST";
    request.target = shape.other_segment() ? "/starts" : shape.longer_path() ? "/start/now?x=1" : "/start";
    if (auto host = shape.host()) {
        request.hosts.push_back(*std::move(host));
    }
    request.has_origin_or_referer = shape.with_origin();
    if (shape.with_content_type()) {
        request.content_type = provider.ConsumeRandomLengthString(256);
    }
    request.body = provider.ConsumeRemainingBytesAsString();

    const auto decoded = hub::decode_start_params(request.body);
    if (!decoded) {
        fuzz::check_error_position(request.body, decoded.error());
    }

    const auto response = hub::respond_to(fuzz::hub_without_files(), request);
    support::require(
        std::find(fuzz::API_STATUSES.begin(), fuzz::API_STATUSES.end(), response.status) != fuzz::API_STATUSES.end(),
        "every status is one the API uses");
    support::require(!response.body.empty(), "every answer here says something");
    const bool reaches_start =
        !shape.other_method() && !shape.other_segment() && !shape.with_origin() && !shape.foreign_host();
    const bool json = !request.content_type || hub::is_json_content_type(*request.content_type);
    if (!reaches_start) {
        support::require(response.status == 403 || response.status == 405,
                         "a request that cannot reach start is refused");
    } else if (!json) {
        support::require(response.status == 415, "a body that is not JSON is refused as such");
    } else if (!decoded) {
        support::require(
            response.status == 400 && response.body == std::string(fuzz::DESERIALIZE_ERROR) + decoded.error(),
            "a body that does not decode is answered with its decoding error");
    } else {
        support::require(response.status == 200 && response.body == hub::refusal_text(""),
                         "a decoded start is hashed and refused, never started");
    }
    return 0;
}
