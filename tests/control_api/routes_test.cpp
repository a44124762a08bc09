#include "service/hub/routes.hpp"

#include "service/hub/hub.hpp"
#include "service/hub/approval/approval.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <tuple>

#include <gtest/gtest.h>

namespace tovra::hub {
namespace {

// No hub here starts a program, so none has an end to notice: their loop need not run.
Hub& new_hub()
{
    static boost::asio::io_context never_run;
    return Hub::create(never_run.get_executor());
}

// The answer of /logs has no charset parameter and is compared with its own literal instead.
const std::string TEXT = "text/plain; charset=utf-8";
const std::string NOT_ALLOWED = "HTTP method not allowed";

// The Host value is an accepted one, so a refused case owes that to something else. Tests that
// need another Host, an Origin or a body error set them on the result.
ControlRequest request(std::string method, std::string target)
{
    ControlRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.hosts = {"127.0.0.1:47890"};
    return r;
}

// No content type (nullopt) and an empty one are different cases: without one the body is decoded
// as JSON, while "" is answered with 415.
ControlRequest start_request(std::string body, std::optional<std::string> content_type = std::nullopt)
{
    auto r = request("POST", "/start");
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

struct RouteCase {
    ControlRequest request;
    unsigned status;
    std::string content_type;
    std::string body;
};

class RespondTo : public testing::TestWithParam<RouteCase> {};

TEST_P(RespondTo, AnswersAsTheRouteTableSays)
{
    const auto& c = GetParam();
    // With a hub of its own for each row, POST /stop finds no program to wait for, and no row
    // depends on what an earlier one did.
    const auto response = respond_to(new_hub(), c.request);
    EXPECT_EQ(response.status, c.status) << c.request.method << ' ' << c.request.target;
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, c.body);
}

// Has to stay above REFUSED_EMPTY, which reads it: these namespace-scope strings are initialised
// in the order of their definitions.
const std::string DIGEST(ALLOWED_DIGEST);
// A file that does not exist yields an empty digest, so nothing stands between "is: " and the full
// stop. The refusal arrives with status 200, not with an error status.
const std::string REFUSED_EMPTY =
    "The SHA256 hash of the program requesting execution is: . The helper program only "
    "allows execution of applications with the SHA256 hash: " +
    DIGEST + ".";

// A route matches whole path segments: /ping/extra and /ping?x=1 answer as /ping does, /pingx and
// /PING do not. Methods are case-sensitive too, and an unknown path gets the same 405 as a wrong
// method, not a 404. The start rows follow the order of its checks: content type (415), decoding
// (400), then the digest (200 with a refusal). HELPER_VERSION has to expand to a string literal,
// since it is joined to the raw strings beside it.
INSTANTIATE_TEST_SUITE_P(
    Routing, RespondTo,
    testing::Values(RouteCase{request("GET", "/ping"), 200, TEXT, DIGEST},
                    RouteCase{request("GET", "/ping/extra"), 200, TEXT, DIGEST},
                    RouteCase{request("GET", "/ping/"), 200, TEXT, DIGEST},
                    RouteCase{request("GET", "/ping?x=1"), 200, TEXT, DIGEST},
                    RouteCase{request("POST", "/stop"), 200, TEXT, ""},
                    RouteCase{request("POST", "/stop/now"), 200, TEXT, ""},
                    RouteCase{request("GET", "/PING"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("GET", "/"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("GET", "/other"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("GET", "/pingx"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("HEAD", "/ping"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("PUT", "/ping"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("DELETE", "/logs"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("OPTIONS", "/start"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("get", "/ping"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("GET", "/start"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("GET", "/stop"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("POST", "/ping"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("POST", "/logs"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("GET", "/status"), 200, "application/json",
                              R"({"version":")" HELPER_VERSION R"(","program":null})"},
                    RouteCase{request("HEAD", "/status"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("GET", "/events"), 200, "application/x-ndjson", ""},
                    RouteCase{request("GET", "/events?after=0&wait=0"), 200, "application/x-ndjson", ""},
                    RouteCase{request("GET", "/events?after=x"), 400, TEXT,
                              "Query error: after must be a whole number from 0 up"},
                    RouteCase{request("GET", "/events?wait=26"), 400, TEXT,
                              "Query error: wait must be a whole number of seconds from 0 to 25"},
                    RouteCase{request("HEAD", "/events"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("POST", "/events"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{request("POST", "/status"), 405, TEXT, NOT_ALLOWED},
                    RouteCase{start_request(R"({"path":"","arg":""})", "text/plain"), 415, TEXT,
                              "The request's content-type is not supported"},
                    RouteCase{start_request(R"({"path":"","arg":""})", "*/*"), 415, TEXT,
                              "The request's content-type is not supported"},
                    RouteCase{start_request(R"({"path":"","arg":""})", ""), 415, TEXT,
                              "The request's content-type is not supported"},
                    RouteCase{start_request(R"({"arg":"a"})"), 400, TEXT,
                              "Request body deserialize error: missing field `path` at line 1 column 11"},
                    RouteCase{start_request(R"(["p"])", "application/json"), 400, TEXT,
                              "Request body deserialize error: invalid length 1, expected struct StartParams with 2 "
                              "elements at line 1 column 5"},
                    RouteCase{start_request(R"({"path":"/no/such/file","arg":""})"), 200, TEXT, REFUSED_EMPTY},
                    RouteCase{start_request(R"(["/no/such/file",""])", "Application/JSON; charset=utf-8"), 200, TEXT,
                              REFUSED_EMPTY}));

// Only a start (it hashes a file) and a stop (it waits for a program) leave the thread that
// serves the connection; /status answers at once, also while a stop waits out its grace. A
// request for events waits only when it asks to and its query is good; a refused request
// never waits.
TEST(Routing, RunsEachRequestAsItsKindSays)
{
    // Routing is built from the request alone, so the kind is known before a hub is involved. The
    // rows stand at the edges of wait: 0 asks for no wait, 1 and 25 are the least and the most
    // that wait, and 26 is out of range.
    const struct {
        const char* method;
        const char* target;
        RouteKind kind;
    } cases[] = {
        {"GET", "/ping", RouteKind::at_once},
        {"GET", "/logs", RouteKind::at_once},
        {"GET", "/status", RouteKind::at_once},
        {"POST", "/start", RouteKind::blocking},
        {"POST", "/stop", RouteKind::blocking},
        {"GET", "/events", RouteKind::at_once},
        {"GET", "/events?after=3&wait=0", RouteKind::at_once},
        {"GET", "/events?after=3&wait=1", RouteKind::waiting},
        {"GET", "/events?wait=25", RouteKind::waiting},
        {"GET", "/events?after=x&wait=5", RouteKind::at_once},
        {"GET", "/events?wait=26", RouteKind::at_once},
        {"HEAD", "/events?wait=5", RouteKind::at_once},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Routing(request(c.method, c.target)).kind(), c.kind) << c.method << ' ' << c.target;
    }
    // By its target this request would wait, so the flag alone makes it at_once: the refusal is
    // settled before the wait.
    auto from_a_page = request("GET", "/events?wait=5");
    from_a_page.has_origin_or_referer = true;
    EXPECT_EQ(Routing(from_a_page).kind(), RouteKind::at_once);
    const auto wait = Routing(request("GET", "/events?after=12&wait=25")).events_wait();
    EXPECT_EQ(wait.after, 12u);
    EXPECT_EQ(wait.wait, std::chrono::seconds(25));
}

TEST(RespondTo, BodyReadErrorIsAnsweredAfterTheContentTypeCheck)
{
    auto& hub = new_hub();
    // The empty body would fail to decode with a 400 as well, so it is the prefix "Request body
    // read error: " that shows the read error taking precedence over decoding.
    auto unread = start_request("", "application/json");
    unread.body_error = "request body exceeds the limit of 1048576 bytes";
    const auto response = respond_to(hub, unread);
    EXPECT_EQ(response.status, 400u);
    EXPECT_EQ(response.body, "Request body read error: request body exceeds the limit of 1048576 bytes");

    // body_error is still set and only the content type has changed, so the 415 shows which check
    // comes first.
    unread.content_type = "text/plain";
    EXPECT_EQ(respond_to(hub, unread).status, 415u);
}

// A start that passes the gate but cannot be made logs its error: the approved demo, with an
// argument that holds a NUL, which no program is created with.
TEST(RespondTo, LogsAnswerTheWholeLogOfTheirHubAsPlainText)
{
    auto& hub = new_hub();
    EXPECT_EQ(respond_to(hub, request("GET", "/logs")).body, "");
    const auto nul_argument =
        boost::json::serialize(boost::json::object{{"path", TOVRA_MANAGED_DEMO}, {"arg", std::string_view("a\0b", 3)}});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(respond_to(hub, start_request(nul_argument)).body, "nul byte found in provided data");
    }
    const auto response = respond_to(hub, request("GET", "/logs/anything"));
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body, "nul byte found in provided data\n\nnul byte found in provided data\n");
    EXPECT_EQ(respond_to(hub, request("GET", "/logs")).body, response.body);
    EXPECT_EQ(respond_to(new_hub(), request("GET", "/logs")).body, "") << "each hub has a log of its own";
}

TEST(RespondTo, RefusesRequestsThatWebPagesCanMake)
{
    auto& hub = new_hub();
    struct Case {
        std::vector<std::string> hosts;
        bool origin_or_referer;
        unsigned status;
    };
    for (const auto& c :
         {Case{{}, false, 200}, Case{{"LOCALHOST:47890"}, false, 200}, Case{{"127.0.0.1:47890"}, false, 200},
          Case{{"127.0.0.1:47890", "localhost:47890"}, false, 200}, Case{{"127.0.0.1:47890"}, true, 403},
          Case{{"evil.example:47890"}, false, 403}, Case{{"localhost"}, false, 403}, Case{{"127.0.0.1"}, false, 403},
          Case{{"127.0.0.1:478901"}, false, 403}, Case{{"127.0.0.1:47890", "evil.example:47890"}, false, 403},
          Case{{"evil.example:47890", "127.0.0.1:47890"}, false, 403}}) {
        auto ping = request("GET", "/ping");
        ping.hosts = c.hosts;
        ping.has_origin_or_referer = c.origin_or_referer;
        const auto response = respond_to(hub, ping);
        EXPECT_EQ(response.status, c.status) << testing::PrintToString(c.hosts) << ' ' << c.origin_or_referer;
        if (c.status == 403) {
            EXPECT_EQ(response.content_type, TEXT);
            EXPECT_FALSE(response.body.empty());
        }
    }
}

}  // namespace
}  // namespace tovra::hub
