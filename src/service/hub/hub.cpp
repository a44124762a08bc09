#include "service/hub/hub.hpp"
#include "service/hub/status_report.hpp"
#include "service/hub/tun_metric/program_search.hpp"

#include <mutex>
#include <vector>

namespace tovra::hub {
namespace {

ControlResponse text_reply(std::string text) { return {200, TEXT_CONTENT_TYPE, std::move(text)}; }

}  // namespace

Hub& Hub::create(boost::asio::any_io_executor executor, Settings settings)
{
    // A hub is never destroyed (the notice of a program's end refers to its log until it
    // comes). Kept reachable from here, it is not a leak to a leak checker, which
    // would otherwise report every hub that a test or a fuzz target made.
    static auto* const hubs = new std::vector<Hub*>;
    static std::mutex lock;
    auto* hub = new Hub(std::move(executor), std::move(settings));
    const std::lock_guard guard(lock);
    hubs->push_back(hub);
    return *hub;
}

ControlResponse Hub::handle_ping() const { return text_reply(std::string(ALLOWED_DIGEST)); }

ControlResponse Hub::handle_start(const StartParams& params)
{
    auto approved = approve(params.path, gate_);
    if (!approved) {
        return text_reply(approved.error());
    }
    auto answer = program_slot_.start(std::move(*approved), params.arg);
    if (answer.empty()) {
        // Started: the new program's adapter gets its metric.
        metric_adjuster_.start(program_search_path());
    }
    return text_reply(std::move(answer));
}

ControlResponse Hub::handle_stop()
{
    program_slot_.stop();
    return text_reply("");
}

ControlResponse Hub::handle_logs() const { return {200, "text/plain", log_.snapshot_log()}; }

ControlResponse Hub::handle_events(const EventsQuery& query) const
{
    return {200, EVENTS_CONTENT_TYPE, events_body(log_.events_after(query.after, EVENTS_ANSWER_BYTES), query.after)};
}

ControlResponse Hub::handle_status() const
{
    return {200, "application/json", status_json(HELPER_VERSION, program_slot_.status())};
}

}  // namespace tovra::hub
