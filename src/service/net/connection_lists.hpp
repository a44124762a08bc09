#pragma once

#include <boost/intrusive/list.hpp>

#include <cstddef>
#include <functional>

namespace tovra::net {

class ConnectionLists;

// A connection as its thread's lists know it: enough to close it when room is needed.
class ListedConnection : public boost::intrusive::list_base_hook<> {
public:
    ListedConnection(const ListedConnection&) = delete;
    ListedConnection& operator=(const ListedConnection&) = delete;

protected:
    ListedConnection() = default;
    // A connection destroyed without its close (its loop ending with it) leaves its list.
    ~ListedConnection();

private:
    friend class ConnectionLists;

    void leave_list() noexcept;

    // Closes the connection to make room for a newcomer: politely (a FIN, and on HTTP/2 a
    // GOAWAY) when it is reusable, with a reset otherwise. It is off its list by then.
    virtual void close_for_room(bool reusable) noexcept = 0;

    using List = boost::intrusive::list<ListedConnection>;
    List* list_ = nullptr;
};

// The connections of one connection thread that may be closed to make room, as nginx keeps
// its reusable connections: the reusable ones (accepted but silent, or between requests,
// nothing owed or unsent) in the order they became reusable, and the stalled ones (a request
// arriving, or its answer not yet taken by the peer) in the order they stalled. A connection
// is in one of them or in neither (a request with a handler, never closed for room; closed).
// Used on that thread only.
class ConnectionLists {
public:
    // `on_closed` runs each time a connection closes, on this thread.
    explicit ConnectionLists(std::function<void()> on_closed = {});
    ConnectionLists(const ConnectionLists&) = delete;
    ConnectionLists& operator=(const ConnectionLists&) = delete;

    // Each puts the connection at the back of a list, unless it is in that list already.
    void list_as_reusable(ListedConnection& connection) noexcept { move(connection, &reusable_); }
    void list_as_stalled(ListedConnection& connection) noexcept { move(connection, &stalled_); }
    void unlist(ListedConnection& connection) noexcept { move(connection, nullptr); }

    // Takes a connection out of the lists for good, once it has closed.
    void closed(ListedConnection& connection) noexcept;

    // Closes a batch from the front of the reusable list, or of the stalled list when none is
    // reusable: an eighth of that list, from 1 to 32. Returns how many it closed.
    std::size_t make_room() noexcept;

private:
    using List = ListedConnection::List;

    static void move(ListedConnection& connection, List* to) noexcept;

    List reusable_;
    List stalled_;
    std::function<void()> on_closed_;
};

}  // namespace tovra::net
