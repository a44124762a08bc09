#include "service/net/listener.hpp"

#include "service/net/slow_work.hpp"
#include "service/os/processors.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <boost/system/errc.hpp>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovra::net {
namespace {

// Descriptors kept back from connections for what the helper may open once it serves,
// beyond those it holds when it begins (counted then: the standard streams, the listener and
// the spare that turns newcomers away, the accept loop's and every connection loop's reactor).
constexpr std::size_t RUNNING_PROGRAM = 1                  // the program's executable, held while it is created
                                        + 2                // its capture pipe, both ends until the creation
                                        + 2;               // its pidfds: one to signal it, one its end's notice owns
constexpr std::size_t STARTS_HASHING = SlowWork::THREADS;  // each hashing start holds its file
constexpr std::size_t METRIC_ADJUSTER = 1                  // the null device its PowerShell reads
                                        + 2 * 2            // the two pipes of that PowerShell's output
                                        + 1;               // the pidfd its end's notice owns
constexpr std::size_t KEPT_BACK = RUNNING_PROGRAM + STARTS_HASHING + METRIC_ADJUSTER;

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

os::UniqueFd open_spare() { return os::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

struct Listener::State {
    boost::asio::ip::tcp::acceptor acceptor;
    // Given up for a moment to turn a connection away when no descriptor is left.
    os::UniqueFd spare;
    std::size_t aborted_accepts;
};

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

boost::system::result<Listener> Listener::open(const boost::asio::any_io_executor& executor,
                                               const boost::asio::ip::tcp::endpoint& endpoint, ListenerOptions options)
{
    os::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        return last_error();
    }
    // Linux refuses the port while connections closed by the server linger in TIME_WAIT,
    // which would keep a restarted helper off its port for a minute. It still refuses a
    // second listener.
    const int reuse = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listener.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 ||
        ::listen(listener.get(), LISTEN_BACKLOG) != 0) {
        return last_error();
    }
    auto state =
        std::make_unique<State>(State{boost::asio::ip::tcp::acceptor(executor), open_spare(), options.aborted_accepts});
    boost::system::error_code ec;
    state->acceptor.assign(endpoint.protocol(), listener.get(), ec);
    if (ec) {
        return ec;
    }
    listener.release();
    return Listener(std::move(state));
}

bool Listener::is_out_of_descriptors(const boost::system::error_code& ec) noexcept
{
    return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

boost::asio::awaitable<boost::system::error_code> Listener::wait_for_connection()
{
    auto [ec] = co_await state_->acceptor.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec;
}

boost::system::result<os::UniqueSocket> Listener::accept()
{
    os::UniqueSocket connection(
        ::accept4(state_->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
        return last_error();
    }
    if (state_->aborted_accepts > 0) {
        --state_->aborted_accepts;
        return boost::system::error_code(boost::asio::error::connection_aborted);  // the connection closes here
    }
    return connection;
}

bool Listener::turn_away() noexcept
{
    state_->spare.reset();
    // The accepted descriptor closes at the end of this statement, before the spare reopens.
    const bool accepted =
        static_cast<bool>(os::UniqueFd(::accept4(state_->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC)));
    state_->spare = open_spare();
    return accepted;
}

std::size_t Listener::connections_allowed(std::size_t wanted) noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return wanted;
    }
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    const auto own = os::open_descriptors() + KEPT_BACK;
    return std::clamp<std::size_t>(descriptors - std::min(descriptors, own), 1, wanted);
}

}  // namespace tovra::net
