/*
 * Tests how an events query is read and how its answer is written. The query cases pass request
 * targets to parse_events_query and compare the two numbers or the exact error text. The body
 * cases hand events_body a ready-made set of held events, so no buffer has to be filled first, and
 * compare the answer byte for byte or by its size. Fixed event times keep the expected lines
 * constant.
 */
#include "service/hub/events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tovra::hub {
namespace {

const std::string AFTER_ERROR = "Query error: after must be a whole number from 0 up";
const std::string WAIT_ERROR = "Query error: wait must be a whole number of seconds from 0 to 25";

TEST(EventsQuery, TakesDigitsOnlyWithinTheirBoundsAndEachParameterOnce)
{
    // An empty error marks a target that must parse. The largest accepted after is 2^63 - 1; one
    // more is refused, and so is 2^64, which would wrap to 0 in 64 bits. Leading zeros do not
    // count against the range. Values are not percent-decoded, so %31 is refused although it
    // encodes a 1. When both parameters are bad, the error for after is the one expected.
    const struct {
        const char* target;
        std::uint64_t after;
        long wait;
        std::string error;
    } cases[] = {
        {"/events", 0, 0, ""},
        {"/events?", 0, 0, ""},
        {"/events?after=12&wait=25", 12, 25, ""},
        {"/events?wait=007&after=0009", 9, 7, ""},
        {"/events?after=9223372036854775807", 9223372036854775807u, 0, ""},
        {"/events?after=00000000000000000000000000001", 1, 0, ""},
        {"/events?x=1&after=3&&y&wait=0", 3, 0, ""},
        {"/events?After=x&%61fter=y&after%3D1", 0, 0, ""},  // none of these is "after"
        {"/events/more?after=2", 2, 0, ""},
        {"/events?after=9223372036854775808", 0, 0, AFTER_ERROR},
        {"/events?after=18446744073709551616", 0, 0, AFTER_ERROR},
        {"/events?after=", 0, 0, AFTER_ERROR},
        {"/events?after", 0, 0, AFTER_ERROR},
        {"/events?after=-1", 0, 0, AFTER_ERROR},
        {"/events?after=+1", 0, 0, AFTER_ERROR},
        {"/events?after=1.0", 0, 0, AFTER_ERROR},
        {"/events?after=%31", 0, 0, AFTER_ERROR},
        {"/events?after=1%20", 0, 0, AFTER_ERROR},
        {"/events?after=0x1", 0, 0, AFTER_ERROR},
        {"/events?after=1&after=1", 0, 0, AFTER_ERROR},
        {"/events?after=x&wait=x", 0, 0, AFTER_ERROR},
        {"/events?wait=26", 0, 0, WAIT_ERROR},
        {"/events?wait=", 0, 0, WAIT_ERROR},
        {"/events?wait=-0", 0, 0, WAIT_ERROR},
        {"/events?wait=1&wait=1", 0, 0, WAIT_ERROR},
        {"/events?wait=99999999999999999999999", 0, 0, WAIT_ERROR},
    };
    for (const auto& c : cases) {
        const auto query = parse_events_query(c.target);
        if (c.error.empty()) {
            // ASSERT, not EXPECT: it leaves the test before the lines below read a value that is
            // not there.
            ASSERT_TRUE(query) << c.target << ": " << query.error();
            EXPECT_EQ(query->after, c.after) << c.target;
            EXPECT_EQ(query->wait, std::chrono::seconds(c.wait)) << c.target;
        } else {
            ASSERT_FALSE(query) << c.target;
            EXPECT_EQ(query.error(), c.error) << c.target;
        }
    }
}

using namespace std::chrono;

const auto NOON = sys_days{2026y / 12 / 15} + 12h;

LogEvent entry(std::uint64_t seq, std::string text)
{
    return {LogEvent::Kind::entry, seq, NOON + 123ms, std::move(text)};
}

// The program is JSON already and is expected in the line as it stands, whereas an entry's text is
// quoted and escaped.
LogEvent change(std::uint64_t seq, std::string program)
{
    return {LogEvent::Kind::program_change, seq, NOON + 4s, std::move(program)};
}

TEST(EventsBody, OneLinePerEventWithTheGapsAndTheResetSaid)
{
    // A gap is the difference of neighbouring numbers less one: after 0 with event 4 first, 3 are
    // missed, and between 4 and 9 another 4. A reset sets the client's after aside: with 50 given
    // and event 2 held, counting starts from 0 and 1 is missed.
    const std::string program = R"({"pid":7,"started":"2026-12-15T12:00:04.000Z","state":"running"})";
    const struct {
        const char* name;
        LogBuffer::EventsAfter held;
        std::uint64_t after;
        std::string body;
    } cases[] = {
        {"nothing", {}, 5, ""},
        {"nothing held after a reset", {true, {}}, 9, "{\"reset\":true}\n"},
        {"an entry and a change, none missed",
         {false, {entry(4, "hello"), change(5, program)}},
         3,
         "{\"seq\":4,\"time\":\"2026-12-15T12:00:00.123Z\",\"text\":\"hello\"}\n"
         "{\"seq\":5,\"time\":\"2026-12-15T12:00:04.000Z\",\"program\":" +
             program + "}\n"},
        {"missed before the first and between two",
         {false, {entry(4, "a"), entry(9, "b")}},
         0,
         "{\"missed\":3}\n{\"seq\":4,\"time\":\"2026-12-15T12:00:00.123Z\",\"text\":\"a\"}\n"
         "{\"missed\":4}\n{\"seq\":9,\"time\":\"2026-12-15T12:00:00.123Z\",\"text\":\"b\"}\n"},
        {"a reset counts from 0",
         {true, {entry(2, "a")}},
         50,
         "{\"reset\":true}\n{\"missed\":1}\n{\"seq\":2,\"time\":\"2026-12-15T12:00:00.123Z\",\"text\":\"a\"}\n"},
        {"texts escaped as JSON, bytes past ASCII as they are",
         {false, {entry(1, "q\"b\\s\tn\ncr\r\x01\x1f/\xc3\xa9\xff")}},
         0,
         "{\"seq\":1,\"time\":\"2026-12-15T12:00:00.123Z\",\"text\":\"q\\\"b\\\\s\\tn\\ncr\\r\\u0001\\u001f/"
         "\xc3\xa9\xff\"}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(events_body(c.held, c.after), c.body) << c.name;
    }
}

// Lines up to EVENTS_ANSWER_BYTES together; one event alone is sent whatever its size, and a
// gap's line goes with the event it comes before.
TEST(EventsBody, StopsBeforeTheLineThatWouldPassTheBound)
{
    // Three such texts nearly fill the bound by themselves, so the JSON around them pushes the
    // third line past it while two still fit.
    const std::string third(EVENTS_ANSWER_BYTES / 3, 'x');
    const LogBuffer::EventsAfter three{false, {entry(1, third), entry(2, third), entry(4, third)}};
    const auto body = events_body(three, 0);
    EXPECT_LE(body.size(), EVENTS_ANSWER_BYTES);
    EXPECT_NE(body.find("\"seq\":2,"), std::string::npos);
    EXPECT_EQ(body.find("\"seq\":4,"), std::string::npos);
    // Number 3 is a gap, but its line is held back together with event 4.
    EXPECT_EQ(body.find("missed"), std::string::npos);

    // Lines that come to the bound exactly all go.
    const auto line_size = events_body({false, {entry(1, "")}}, 0).size();
    // The filler is what remains of the bound after three lines with empty text and the gap line
    // for number 2. The measured line size holds for all three because their numbers have one
    // digit each.
    const std::string exact(EVENTS_ANSWER_BYTES - 3 * line_size - std::string("{\"missed\":1}\n").size(), 'x');
    const auto full = events_body({false, {entry(1, ""), entry(3, exact), entry(4, "")}}, 0);
    EXPECT_EQ(full.size(), EVENTS_ANSWER_BYTES);
    EXPECT_NE(full.find("\"seq\":4,"), std::string::npos);

    // Event 6 follows 5 directly, so no gap line comes first; it goes out whole at twice the
    // bound, and event 7 is left out.
    const std::string huge(2 * EVENTS_ANSWER_BYTES, 'x');
    const auto alone = events_body({false, {entry(6, huge), entry(7, "next")}}, 5);
    EXPECT_EQ(alone, "{\"seq\":6,\"time\":\"2026-12-15T12:00:00.123Z\",\"text\":\"" + huge + "\"}\n");
}

}  // namespace
}  // namespace tovra::hub
