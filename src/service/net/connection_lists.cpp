/*
 * Keeps each connection in at most one of two intrusive lists and closes from the front when room
 * is needed. Every change of list sets list_ along with the hook, so a connection can unlink
 * itself.
 */
#include "service/net/connection_lists.hpp"

#include <algorithm>

namespace tovra::net {
namespace {

// As nginx drains its reusable connections: a fraction of the list, never all of a few.
constexpr std::size_t BATCH_FRACTION = 8;
constexpr std::size_t MAX_BATCH = 32;

}  // namespace

ListedConnection::~ListedConnection() { leave_list(); }

void ListedConnection::leave_list() noexcept
{
    if (list_ != nullptr) {
        list_->erase(list_->iterator_to(*this));
        list_ = nullptr;
    }
}

ConnectionLists::ConnectionLists(std::function<void()> on_closed) : on_closed_(std::move(on_closed)) {}

void ConnectionLists::move(ListedConnection& connection, List* to) noexcept
{
    // A connection already in that list keeps its place, so repeated calls do not make it look
    // newer.
    if (connection.list_ == to) {
        return;
    }
    connection.leave_list();
    if (to != nullptr) {
        to->push_back(connection);
        connection.list_ = to;
    }
}

void ConnectionLists::closed(ListedConnection& connection) noexcept
{
    move(connection, nullptr);
    if (on_closed_) {
        on_closed_();
    }
}

std::size_t ConnectionLists::make_room() noexcept
{
    const bool reusable = !reusable_.empty();
    auto& list = reusable ? reusable_ : stalled_;
    // 100 listed give 12, 5 give 0 raised to 1, 1000 give 125 cut to 32. With both lists empty the
    // batch is 1, but the loop closes nothing.
    const auto batch = std::clamp<std::size_t>(list.size() / BATCH_FRACTION, 1, MAX_BATCH);
    std::size_t closed = 0;
    for (; closed < batch && !list.empty(); ++closed) {
        auto& connection = list.front();
        move(connection, nullptr);
        connection.close_for_room(reusable);
    }
    return closed;
}

}  // namespace tovra::net
