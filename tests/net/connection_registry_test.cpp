// Making room at the connection cap, on one thread's registry: which connections a make-room
// closes, how many, and in what order, with stand-ins that record their close.
#include "service/net/connection_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovra::net {
namespace {

using Standing = TrackedConnection::Standing;

struct Closed {
    std::size_t connection;
    bool reusable;
    bool operator==(const Closed&) const = default;
};

// A connection that only records that it was closed to make room, and whether as reusable.
class StandIn final : public TrackedConnection {
public:
    StandIn(ConnectionRegistry& registry, std::size_t number, std::vector<Closed>& closed)
        : TrackedConnection(registry), number_(number), closed_(closed)
    {
    }

    void become(Standing standing) noexcept { set_standing(standing); }

private:
    void close_for_room(bool reusable) noexcept override { closed_.push_back({number_, reusable}); }

    std::size_t number_;
    std::vector<Closed>& closed_;
};

// Connections 0 to count - 1, each closed as one of `standing`.
std::vector<Closed> first(std::size_t count, Standing standing)
{
    std::vector<Closed> closed;
    for (std::size_t i = 0; i < count; ++i) {
        closed.push_back({i, standing == Standing::Reusable});
    }
    return closed;
}

// Connections 0 to count - 1 each taking `standing`, in turn.
std::vector<std::pair<std::size_t, Standing>> every(std::size_t count, Standing standing)
{
    std::vector<std::pair<std::size_t, Standing>> steps;
    for (std::size_t i = 0; i < count; ++i) {
        steps.emplace_back(i, standing);
    }
    return steps;
}

TEST(ConnectionRegistry, MakesRoomWithABatchOfTheStandingAskedForLongestFirst)
{
    struct Case {
        std::string what;
        // Connections made in this order, each reusable when made.
        std::size_t held;
        // Then each of these connections takes this standing, in turn.
        std::vector<std::pair<std::size_t, Standing>> steps;
        Standing asked;
        std::vector<Closed> closed;
    };
    const std::vector<Case> cases{
        {"one of a few", 3, {}, Standing::Reusable, first(1, Standing::Reusable)},
        {"one of eight", 8, {}, Standing::Reusable, first(1, Standing::Reusable)},
        {"an eighth, rounded down", 17, {}, Standing::Reusable, first(2, Standing::Reusable)},
        {"an eighth just under the cap", 255, {}, Standing::Reusable, first(31, Standing::Reusable)},
        {"at most 32", 256, {}, Standing::Reusable, first(32, Standing::Reusable)},
        {"at most 32 of many", 400, {}, Standing::Reusable, first(32, Standing::Reusable)},
        {"none with a handler, none stalled, when reusable ones are asked for",
         16,
         {{0, Standing::WithHandler}, {1, Standing::Stalled}, {2, Standing::WithHandler}},
         Standing::Reusable,
         {{3, true}, {4, true}}},
        {"the one reusable longest first: the order they last became reusable in",
         16,
         [] {
             auto steps = every(16, Standing::WithHandler);
             steps.erase(steps.begin(), steps.begin() + 2);
             steps.insert(
                 steps.end(),
                 {{0, Standing::Stalled}, {1, Standing::Stalled}, {1, Standing::Reusable}, {0, Standing::Reusable}});
             return steps;
         }(),
         Standing::Reusable,
         {{1, true}, {0, true}}},
        {"fewer of the standing than a batch: those alone",
         16,
         {{5, Standing::Stalled}, {3, Standing::WithHandler}},
         Standing::Stalled,
         {{5, false}}},
        {"stalled ones, the earliest begun first, never one with a handler",
         16,
         {{7, Standing::Stalled},
          {2, Standing::WithHandler},
          {4, Standing::Stalled},
          {9, Standing::WithHandler},
          {1, Standing::Stalled}},
         Standing::Stalled,
         {{7, false}, {4, false}}},
        {"a request taken by a handler and back keeps the place it began at",
         16,
         {{6, Standing::Stalled}, {3, Standing::Stalled}, {6, Standing::WithHandler}, {6, Standing::Stalled}},
         Standing::Stalled,
         {{6, false}, {3, false}}},
        {"none when every one has a handler", 9, every(9, Standing::WithHandler), Standing::Stalled, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionRegistry registry;
        std::vector<Closed> closed;
        std::vector<std::unique_ptr<StandIn>> held;
        for (std::size_t i = 0; i < c.held; ++i) {
            held.push_back(std::make_unique<StandIn>(registry, i, closed));
        }
        for (const auto& [connection, standing] : c.steps) {
            held[connection]->become(standing);
        }
        EXPECT_EQ(registry.make_room(c.asked), c.closed.size());
        EXPECT_EQ(closed, c.closed);
        for (const auto& [connection, reusable] : c.closed) {
            EXPECT_EQ(held[connection]->standing(), Standing::Closing);
        }
        EXPECT_EQ(registry.size(), c.held) << "a closed connection is held until it ends";
    }
}

// A connection closed to make room stays closing whatever its last steps say, and is not
// closed again: the next make-room takes the next ones, its batch counted on all held.
TEST(ConnectionRegistry, ClosesEachConnectionOnce)
{
    ConnectionRegistry registry;
    std::vector<Closed> closed;
    std::vector<std::unique_ptr<StandIn>> held;
    for (std::size_t i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<StandIn>(registry, i, closed));
    }
    EXPECT_EQ(registry.make_room(Standing::Reusable), 2u);
    held[0]->become(Standing::Stalled);
    held[1]->become(Standing::Reusable);
    EXPECT_EQ(held[0]->standing(), Standing::Closing);
    EXPECT_EQ(registry.make_room(Standing::Reusable), 2u);
    EXPECT_EQ(registry.make_room(Standing::Stalled), 0u);
    EXPECT_EQ(closed, first(4, Standing::Reusable));
    held.erase(held.begin(), held.begin() + 8);
    EXPECT_EQ(registry.size(), 8u);
    EXPECT_EQ(registry.make_room(Standing::Reusable), 1u);
    EXPECT_EQ(closed.back(), (Closed{8, true}));
}

}  // namespace
}  // namespace tovra::net
