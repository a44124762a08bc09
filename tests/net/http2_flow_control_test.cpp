// Flow control of HTTP/2 request bodies without a session: after each event of a
// connection's streams, exactly which windows go back, to which stream, and in what order.
#include "service/net/http2_flow_control.hpp"
#include "service/net/limits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra::net {
namespace {

// A window given back: to a stream, or to the connection (stream 0).
struct Grant {
    std::int32_t stream;
    std::size_t size;
    // EXPECT_EQ on two vectors of grants needs this equality; a grant matches only if both the
    // stream and the size do.
    bool operator==(const Grant&) const = default;
};

// GoogleTest finds this through the namespace of Grant and prints a failed comparison as, say,
// "stream 3 +16" rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Grant& grant)
{
    return out << (grant.stream == 0 ? std::string("connection") : "stream " + std::to_string(grant.stream)) << " +"
               << grant.size;
}

// Both overrides append to one vector, so the order between connection and stream grants is kept
// and can be compared, which two separate lists would lose.
class Recorder final : public BodyWindows::Giver {
public:
    void give_connection(std::size_t size) override { grants.push_back({0, size}); }
    void give_stream(std::int32_t stream_id, std::size_t size) override { grants.push_back({stream_id, size}); }
    std::vector<Grant> grants;
};

// Each value selects the BodyWindows method of the same name in the switch of the test below.
enum class Event { Opened, Held, Dropped, Refused, Arrived, Closed };

struct Step {
    Event event;
    std::int32_t stream;
    // Passed on only for Held, Dropped and Refused. Opened, Arrived and Closed ignore it, so their
    // rows write 0 merely to reach the grants after it.
    std::size_t size = 0;
    // Everything this one event must give back, in order. Left empty, it asserts that the event
    // gives back nothing.
    std::vector<Grant> grants = {};
};

// Taken from the service's own limit, so the cases stay on the edge of the bound if the limit
// changes.
constexpr std::size_t BOUND = MAX_CONNECTION_BODY_BYTES;

Grant connection(std::size_t size) { return {0, size}; }

TEST(BodyWindows, GivesBackExactlyTheWindowsTheBoundAllows)
{
    struct Case {
        std::string what;
        std::vector<Step> steps;
    };
    // The sizes sit on the edge of the bound. With stream 1 arrived and holding exactly BOUND,
    // stream 3 gets its owed 10 + 6 as a single grant of 16. With stream 1 holding BOUND + 1, its
    // arrival frees nothing, and stream 3 waits for its 7 until stream 1 closes. Where a step
    // expects several grants, the connection's comes first, then that of the event's own stream,
    // then those owed to others.
    const std::vector<Case> cases{
        {"within the bound, both windows go back at once",
         {{Event::Opened, 1}, {Event::Held, 1, 100, {connection(100), {1, 100}}}}},
        {"past the bound the connection's window still goes back; a later stream's waits for the older to arrive",
         {{Event::Opened, 1},
          {Event::Opened, 3},
          {Event::Held, 1, BOUND, {connection(BOUND), {1, BOUND}}},
          {Event::Held, 3, 10, {connection(10)}},
          {Event::Held, 3, 6, {connection(6)}},
          {Event::Arrived, 1, 0, {{3, 16}}}}},
        {"the oldest body still arriving goes on past the bound",
         {{Event::Opened, 1},
          {Event::Opened, 3},
          {Event::Held, 1, BOUND, {connection(BOUND), {1, BOUND}}},
          {Event::Held, 1, 5, {connection(5), {1, 5}}},
          {Event::Held, 3, 5, {connection(5)}}}},
        {"no stream past the bound once the bodies arrived pass it, until one closes",
         {{Event::Opened, 1},
          {Event::Opened, 3},
          {Event::Held, 1, BOUND + 1, {connection(BOUND + 1), {1, BOUND + 1}}},
          {Event::Arrived, 1},
          {Event::Held, 3, 7, {connection(7)}},
          {Event::Closed, 1, 0, {{3, 7}}}}},
        {"a refused body gives up what it held: its window goes back, and the others' owed",
         {{Event::Opened, 1},
          {Event::Opened, 3},
          {Event::Held, 1, BOUND, {connection(BOUND), {1, BOUND}}},
          {Event::Held, 3, 4, {connection(4)}},
          {Event::Refused, 1, 9, {connection(9), {1, 9}, {3, 4}}},
          {Event::Dropped, 1, 20, {connection(20), {1, 20}}}}},
        {"a refused body's owed window goes back with it",
         {{Event::Opened, 1},
          {Event::Opened, 3},
          {Event::Held, 1, BOUND, {connection(BOUND), {1, BOUND}}},
          {Event::Held, 3, 4, {connection(4)}},
          {Event::Refused, 3, 2, {connection(2), {3, 6}}}}},
        {"bytes of a stream that is gone, or never was, go back at once",
         {{Event::Dropped, 5, 8, {connection(8), {5, 8}}}, {Event::Held, 7, 3, {connection(3), {7, 3}}}}},
        {"a closed stream's owed window goes with it; the others' wait for the bound",
         {{Event::Opened, 1},
          {Event::Opened, 3},
          {Event::Opened, 5},
          {Event::Held, 1, BOUND, {connection(BOUND), {1, BOUND}}},
          {Event::Held, 3, 2, {connection(2)}},
          {Event::Held, 5, 3, {connection(3)}},
          {Event::Closed, 3},
          {Event::Closed, 1, 0, {{5, 3}}}}},
        {"the oldest still arriving is the oldest stream whose request is not whole",
         {{Event::Opened, 1},
          {Event::Opened, 3},
          {Event::Opened, 5},
          {Event::Held, 1, 10, {connection(10), {1, 10}}},
          {Event::Arrived, 1},
          {Event::Held, 3, BOUND, {connection(BOUND), {3, BOUND}}},
          {Event::Held, 5, 1, {connection(1)}},
          {Event::Held, 3, 1, {connection(1), {3, 1}}},
          {Event::Arrived, 3},
          {Event::Closed, 3, 0, {{5, 1}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so no stream or owed window carries over. It is declared before the
        // windows that are built on it, and so is destroyed after them.
        Recorder recorder;
        BodyWindows windows(recorder);
        for (std::size_t step = 0; step < c.steps.size(); ++step) {
            // The names bind by position, so they must follow the order of the fields in Step.
            const auto& [event, stream, size, grants] = c.steps[step];
            // Leaves only what this step gives back; without it, grants of earlier steps would
            // count again.
            recorder.grants.clear();
            switch (event) {
                case Event::Opened:
                    windows.opened(stream);
                    break;
                case Event::Held:
                    windows.held(stream, size);
                    break;
                case Event::Dropped:
                    windows.dropped(stream, size);
                    break;
                case Event::Refused:
                    windows.refused(stream, size);
                    break;
                case Event::Arrived:
                    windows.arrived(stream);
                    break;
                case Event::Closed:
                    windows.closed(stream);
                    break;
            }
            // Compares order as well as content, so a missing, extra, split or swapped grant
            // fails. The check does not stop the case, and the step it names counts from 0.
            EXPECT_EQ(recorder.grants, grants) << "after step " << step;
        }
    }
}

}  // namespace
}  // namespace tovra::net
