// Making room at the connection cap, on one thread's lists: which connections a make-room
// closes, how many, and in what order, with stand-ins that record their close.
#include "service/net/connection_lists.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tovra::net {
namespace {

struct Closed {
    std::size_t connection;
    bool reusable;
    bool operator==(const Closed&) const = default;
};

// What a connection's step makes of it, as the connection places itself after each step.
enum class Step { Reusable, Stalled, WithHandler, Close };

// A connection that records that it was closed to make room, and whether as reusable; it
// tells its lists of every close, as a connection does.
class StandIn final : public ListedConnection {
public:
    StandIn(ConnectionLists& lists, std::size_t number, std::vector<Closed>& closed)
        : lists_(lists), number_(number), closed_(closed)
    {
        lists_.list_as_reusable(*this);
    }

    void take(Step step) noexcept
    {
        switch (step) {
            case Step::Reusable:
                return lists_.list_as_reusable(*this);
            case Step::Stalled:
                return lists_.list_as_stalled(*this);
            case Step::WithHandler:
                return lists_.unlist(*this);
            case Step::Close:
                return lists_.closed(*this);
        }
    }

private:
    void close_for_room(bool reusable) noexcept override
    {
        closed_.push_back({number_, reusable});
        lists_.closed(*this);
    }

    ConnectionLists& lists_;
    std::size_t number_;
    std::vector<Closed>& closed_;
};

struct Held {
    std::vector<Closed> closed;
    std::size_t closes = 0;
    ConnectionLists lists{[this] { ++closes; }};
    std::vector<std::unique_ptr<StandIn>> connections;

    explicit Held(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            connections.push_back(std::make_unique<StandIn>(lists, i, closed));
        }
    }
};

// Connections first to first + count - 1, each closed as reusable or not.
std::vector<Closed> range(std::size_t first, std::size_t count, bool reusable)
{
    std::vector<Closed> closed;
    for (std::size_t i = first; i < first + count; ++i) {
        closed.push_back({i, reusable});
    }
    return closed;
}

// Connections first to first + count - 1 each taking `step`, in turn.
std::vector<std::pair<std::size_t, Step>> every(std::size_t first, std::size_t count, Step step)
{
    std::vector<std::pair<std::size_t, Step>> steps;
    for (std::size_t i = first; i < first + count; ++i) {
        steps.emplace_back(i, step);
    }
    return steps;
}

std::vector<std::pair<std::size_t, Step>> operator+(std::vector<std::pair<std::size_t, Step>> first,
                                                    const std::vector<std::pair<std::size_t, Step>>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(ConnectionLists, MakeRoomClosesABatchFromTheFrontOfOneList)
{
    struct Case {
        std::string what;
        // Connections made in this order, each reusable when made.
        std::size_t held;
        // Then each of these connections takes this step, in turn.
        std::vector<std::pair<std::size_t, Step>> steps;
        std::vector<Closed> closed;
    };
    const std::vector<Case> cases{
        {"one of a few", 3, {}, range(0, 1, true)},
        {"an eighth of eight", 8, {}, range(0, 1, true)},
        {"an eighth, rounded down", 17, {}, range(0, 2, true)},
        {"an eighth just under the most", 255, {}, range(0, 31, true)},
        {"at most 32", 256, {}, range(0, 32, true)},
        {"at most 32 of many", 400, {}, range(0, 32, true)},
        {"an eighth of the reusable ones, not of all held", 24, every(0, 16, Step::Stalled), range(16, 1, true)},
        {"reusable ones while there are any, however long others have stalled", 16,
         every(0, 14, Step::Stalled) + every(14, 1, Step::WithHandler), range(15, 1, true)},
        {"the reusable ones in the order they became reusable", 4,
         every(2, 2, Step::WithHandler) +
             std::vector<std::pair<std::size_t, Step>>{
                 {0, Step::Stalled}, {1, Step::Stalled}, {1, Step::Reusable}, {0, Step::Reusable}},
         range(1, 1, true)},
        {"a reusable one that stays reusable keeps its place", 8,
         every(0, 7, Step::Stalled) + every(7, 1, Step::Reusable) + every(0, 1, Step::Reusable), range(7, 1, true)},
        {"stalled ones when none is reusable, in the order they stalled, an eighth of them", 24,
         every(0, 8, Step::WithHandler) + every(20, 4, Step::Stalled) + every(8, 12, Step::Stalled),
         range(20, 2, false)},
        {"a request with a handler and back stalls anew, at the back", 3,
         std::vector<std::pair<std::size_t, Step>>{
             {0, Step::Stalled}, {1, Step::Stalled}, {2, Step::Stalled}, {0, Step::WithHandler}, {0, Step::Stalled}},
         range(1, 1, false)},
        {"none with a handler", 9, every(0, 9, Step::WithHandler), {}},
        {"none closed already", 4, every(0, 3, Step::Close), range(3, 1, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held held(c.held);
        for (const auto& [connection, step] : c.steps) {
            held.connections[connection]->take(step);
        }
        const auto closes_before = held.closes;
        EXPECT_EQ(held.lists.make_room(), c.closed.size());
        EXPECT_EQ(held.closed, c.closed);
        EXPECT_EQ(held.closes - closes_before, c.closed.size());
    }
}

// A connection closed, to make room or on its own, is in no list: the next make-room takes
// the next ones, and one destroyed without its close is gone from its list too.
TEST(ConnectionLists, AClosedOrDestroyedConnectionIsNeverTaken)
{
    Held held(16);
    EXPECT_EQ(held.lists.make_room(), 2u);
    held.connections[5]->take(Step::Close);
    held.connections[6].reset();
    EXPECT_EQ(held.lists.make_room(), 1u);
    EXPECT_EQ(held.closed, range(0, 3, true));
    for (std::size_t i = 3; i < 16; ++i) {
        if (i != 5 && i != 6) {
            held.connections[i]->take(Step::Stalled);
        }
    }
    EXPECT_EQ(held.lists.make_room(), 1u);
    EXPECT_EQ(held.closed.back(), (Closed{3, false}));
    EXPECT_EQ(held.closes, 5u);
}

}  // namespace
}  // namespace tovra::net
