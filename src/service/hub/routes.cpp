#include "service/hub/routes.hpp"

#include "service/hub/ascii.hpp"
#include "service/hub/control_endpoint.hpp"
#include "service/hub/start_params.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

namespace tovra::hub {
namespace {

// Why one route did not take a request.
struct Rejection {
    unsigned status;
    std::string body;
};

const Rejection NOT_FOUND{404, ""};
const Rejection METHOD_NOT_ALLOWED{405, "HTTP method not allowed"};

using RouteOutcome = std::variant<ControlResponse, Rejection>;

RouteOutcome take_ping(Hub& hub, const ControlRequest&) { return hub.handle_ping(); }
RouteOutcome take_stop(Hub& hub, const ControlRequest&) { return hub.handle_stop(); }
RouteOutcome take_logs(Hub& hub, const ControlRequest&) { return hub.handle_logs(); }

RouteOutcome take_start(Hub& hub, const ControlRequest& request)
{
    if (request.content_type && !is_json_content_type(*request.content_type)) {
        return Rejection{415, "The request's content-type is not supported"};
    }
    if (request.body_error) {
        return Rejection{400, "Request body read error: " + *request.body_error};
    }
    auto params = decode_start_params(request.body);
    if (!params) {
        return Rejection{400, "Request body deserialize error: " + params.error()};
    }
    return hub.handle_start(*params);
}

struct Route {
    std::string_view method;
    std::string_view segment;
    RouteOutcome (*take)(Hub&, const ControlRequest&);
    // Hashes a file, or waits for a program to end.
    bool may_block;
};

// Tried in this order; the first route that takes a request answers it.
const std::array<Route, 4> ROUTES{{
    {"GET", "ping", take_ping, false},
    {"POST", "start", take_start, true},
    {"POST", "stop", take_stop, true},
    {"GET", "logs", take_logs, false},
}};

// The first segment of the path: only it is matched, so /ping/anything is /ping.
std::string_view first_segment(std::string_view target)
{
    auto path = target.substr(0, target.find('?'));
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return path.substr(0, path.find('/'));
}

// Of two rejections, the one that says most: anything over "not found", anything over
// "method not allowed", then the higher status; `newer` comes from the later route.
const Rejection& prefer(const Rejection& newer, const Rejection& best)
{
    if (best.status == 404) return newer;
    if (newer.status == 404) return best;
    if (best.status == 405) return newer;
    if (newer.status == 405) return best;
    return newer.status < best.status ? best : newer;
}

ControlResponse answer_rejection(const Rejection& rejection)
{
    return {rejection.status, rejection.body.empty() ? "" : TEXT_CONTENT_TYPE, rejection.body};
}

// A web page can make a browser send a simple POST here without a preflight, or reach
// the port through a rebound DNS name; the desktop client sends neither Origin nor Referer
// and names the loopback address, so refusing these costs it nothing. Every authority the
// request names is checked: an HTTP/2 request whose host header and :authority disagree is
// malformed, and whichever of the two a proxy or a later reader believes must be ours.
std::optional<ControlResponse> refuse_web_page_request(const ControlRequest& request)
{
    if (request.has_origin_or_referer) {
        return ControlResponse{403, TEXT_CONTENT_TYPE, "Requests from web pages are not accepted"};
    }
    static const auto address = control_authority(CONTROL_ADDRESS);
    static const auto localhost = control_authority("localhost");
    const auto ours = [](const std::string& host) {
        return equals_ignoring_case(host, address) || equals_ignoring_case(host, localhost);
    };
    if (!std::all_of(request.hosts.begin(), request.hosts.end(), ours)) {
        return ControlResponse{403, TEXT_CONTENT_TYPE, "The Host header must name " + address + " or " + localhost};
    }
    return std::nullopt;
}

}  // namespace

bool may_block(const ControlRequest& request)
{
    if (request.body_error) {
        return false;  // answered without running the handler
    }
    const auto segment = first_segment(request.target);
    return std::any_of(ROUTES.begin(), ROUTES.end(), [&](const Route& route) {
        return route.may_block && request.method == route.method && segment == route.segment;
    });
}

ControlResponse respond_to(Hub& hub, const ControlRequest& request)
{
    if (auto refusal = refuse_web_page_request(request)) {
        return *std::move(refusal);
    }
    const auto segment = first_segment(request.target);
    std::optional<Rejection> best;
    for (const auto& route : ROUTES) {
        Rejection rejection = NOT_FOUND;
        if (request.method != route.method) {
            rejection = METHOD_NOT_ALLOWED;
        } else if (segment == route.segment) {
            auto outcome = route.take(hub, request);
            if (auto* response = std::get_if<ControlResponse>(&outcome)) {
                return std::move(*response);
            }
            rejection = std::get<Rejection>(std::move(outcome));
        }
        best = best ? prefer(rejection, *best) : rejection;
    }
    return answer_rejection(*best);
}

}  // namespace tovra::hub
