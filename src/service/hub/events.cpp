#include "service/hub/events.hpp"

#include "service/text/utc_time.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

namespace tovra::hub {
namespace {

constexpr std::string_view AFTER_ERROR = "Query error: after must be a whole number from 0 up";
constexpr std::string_view WAIT_ERROR = "Query error: wait must be a whole number of seconds from 0 to 25";

// Digits only, at most `largest`: an unsigned std::from_chars takes no sign, no space and no
// prefix, and says when the digits pass its range; what it leaves unread is refused.
std::optional<std::uint64_t> whole_number(std::string_view digits, std::uint64_t largest)
{
    std::uint64_t number = 0;
    const auto* const end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, number);
    // With `largest` 25, "007" gives 7, while "26", "+5", "5s" and an empty value are refused.
    // Digits from 2^64 up come back as an error, not as a wrapped number.
    if (error != std::errc() || stop != end || number > largest) {
        return std::nullopt;
    }
    return number;
}

// One parameter as the query gives it: its value, and how many times it was given.
struct Parameter {
    std::string_view value;
    unsigned given = 0;
};

// Absent means 0, but a repeated parameter is refused even when its values agree, as in
// wait=5&wait=5.
std::optional<std::uint64_t> parameter_value(const Parameter& parameter, std::uint64_t largest)
{
    if (parameter.given == 0) {
        return 0;
    }
    return parameter.given == 1 ? whole_number(parameter.value, largest) : std::nullopt;
}

// serialize adds the quotes and escapes line breaks, so a log text cannot split its one-line
// object.
std::string json_text(std::string_view text)
{
    return boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

std::string event_line(const LogEvent& event)
{
    std::string line =
        R"({"seq":)" + std::to_string(event.seq) + R"(,"time":")" + text::utc_timestamp(event.time) + '"';
    if (event.kind == LogEvent::Kind::entry) {
        line += R"(,"text":)" + json_text(event.text);
    } else {
        line += R"(,"program":)" + event.text;
    }
    line += "}\n";
    return line;
}

}  // namespace

boost::system::result<EventsQuery, std::string> parse_events_query(std::string_view target)
{
    const auto question = target.find('?');
    auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    Parameter after;
    Parameter wait;
    while (!query.empty()) {
        const auto ampersand = query.find('&');
        const auto pair = query.substr(0, ampersand);
        // The last pair has no ampersand behind it and empties the query, which ends the loop.
        query.remove_prefix(ampersand == std::string_view::npos ? query.size() : ampersand + 1);
        const auto equals = pair.find('=');
        const auto name = pair.substr(0, equals);
        auto* parameter = name == "after" ? &after : name == "wait" ? &wait : nullptr;
        if (parameter) {
            // A name without '=' counts as given with an empty value, which whole_number then
            // refuses.
            parameter->value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
            ++parameter->given;
        }
    }
    const auto after_value = parameter_value(after, std::numeric_limits<std::int64_t>::max());
    if (!after_value) {
        return std::string(AFTER_ERROR);
    }
    const auto wait_value = parameter_value(wait, LONGEST_EVENTS_WAIT.count());
    if (!wait_value) {
        return std::string(WAIT_ERROR);
    }
    return EventsQuery{*after_value, std::chrono::seconds(*wait_value)};
}

std::string events_body(const LogBuffer::EventsAfter& held, std::uint64_t after)
{
    std::string body;
    if (held.reset) {
        body = "{\"reset\":true}\n";
        // The client's number belongs to the old numbering, so gaps are counted from 0.
        after = 0;
    }
    auto previous = after;
    bool event_sent = false;
    for (const auto& event : held.events) {
        // Events must come in rising order above `previous`, or this unsigned subtraction wraps.
        // After 5, an event numbered 9 gives 3 missed: 6, 7 and 8.
        const auto missed = event.seq - previous - 1;
        std::string lines = missed > 0 ? R"({"missed":)" + std::to_string(missed) + "}\n" : std::string();
        lines += event_line(event);
        // A missed line and its event are kept or left out together. The first event goes out
        // whatever its size; otherwise a client would ask again from the same number and never get
        // past it.
        if (event_sent && body.size() + lines.size() > EVENTS_ANSWER_BYTES) {
            break;
        }
        body += lines;
        event_sent = true;
        previous = event.seq;
    }
    return body;
}

}  // namespace tovra::hub
