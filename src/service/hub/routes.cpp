#include "service/hub/routes.hpp"

#include "service/hub/ascii.hpp"
#include "service/hub/control_endpoint.hpp"
#include "service/hub/start_params.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tovra::hub {
namespace {

// Why the route that matched a request did not take it.
ControlResponse rejection(unsigned status, std::string reason)
{
    return {status, TEXT_CONTENT_TYPE, std::move(reason)};
}

ControlResponse take_ping(Hub& hub, const ControlRequest&) { return hub.handle_ping(); }
ControlResponse take_stop(Hub& hub, const ControlRequest&) { return hub.handle_stop(); }
ControlResponse take_logs(Hub& hub, const ControlRequest&) { return hub.handle_logs(); }
ControlResponse take_status(Hub& hub, const ControlRequest&) { return hub.handle_status(); }

ControlResponse take_events(Hub& hub, const ControlRequest& request)
{
    const auto query = parse_events_query(request.target);
    if (!query) {
        return rejection(400, query.error());
    }
    return hub.handle_events(*query);
}

ControlResponse take_start(Hub& hub, const ControlRequest& request)
{
    if (request.content_type && !is_json_content_type(*request.content_type)) {
        return rejection(415, "The request's content-type is not supported");
    }
    if (request.body_error) {
        return rejection(400, "Request body read error: " + *request.body_error);
    }
    auto params = decode_start_params(request.body);
    if (!params) {
        return rejection(400, "Request body deserialize error: " + params.error());
    }
    return hub.handle_start(*params);
}

}  // namespace

struct Route {
    std::string_view method;
    std::string_view segment;
    ControlResponse (*take)(Hub&, const ControlRequest&);
    RouteKind kind;
};

namespace {

// Each method and first segment has one route. A request that none takes gets 405: every
// method that one route wants another does not, and a route's "method not allowed" outranks
// the others' "not found".
const std::array<Route, 6> ROUTES{{
    {"GET", "ping", take_ping, RouteKind::at_once},
    {"POST", "start", take_start, RouteKind::blocking},
    {"POST", "stop", take_stop, RouteKind::blocking},
    {"GET", "logs", take_logs, RouteKind::at_once},
    {"GET", "status", take_status, RouteKind::at_once},
    {"GET", "events", take_events, RouteKind::waiting},
}};

const ControlResponse METHOD_NOT_ALLOWED{405, TEXT_CONTENT_TYPE, "HTTP method not allowed"};

// The first segment of the path: only it is matched, so /ping/anything is /ping.
std::string_view first_segment(std::string_view target)
{
    auto path = target.substr(0, target.find('?'));
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return path.substr(0, path.find('/'));
}

const Route* find_route(const ControlRequest& request)
{
    const auto segment = first_segment(request.target);
    const auto found = std::find_if(ROUTES.begin(), ROUTES.end(), [&](const Route& route) {
        return request.method == route.method && segment == route.segment;
    });
    return found == ROUTES.end() ? nullptr : &*found;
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

// A start whose body could not be read is rejected at once, without running the operation;
// a request for events with a malformed query, or without a wait, is answered at once.
Routing::Routing(const ControlRequest& request)
    : refusal_(refuse_web_page_request(request)), route_(refusal_ ? nullptr : find_route(request))
{
    if (!route_) {
        return;
    }
    if (route_->kind == RouteKind::blocking && !request.body_error) {
        kind_ = RouteKind::blocking;
    }
    if (route_->kind == RouteKind::waiting) {
        const auto query = parse_events_query(request.target);
        if (query && query->wait.count() > 0) {
            wait_ = *query;
        }
    }
}

ControlResponse Routing::respond(Hub& hub, const ControlRequest& request) const
{
    if (refusal_) {
        return *refusal_;
    }
    if (!route_) {
        return METHOD_NOT_ALLOWED;
    }
    return route_->take(hub, request);
}

ControlResponse respond_to(Hub& hub, const ControlRequest& request) { return Routing(request).respond(hub, request); }

}  // namespace tovra::hub
