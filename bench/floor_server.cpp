// The least an HTTP/1.1 server can do per keep-alive request with the sockets API: one
// recv and one send, nothing parsed, nothing allocated, no timer, the answer made once.
// Beside nginx and the helper it shows how much of a keep-alive figure the kernel and the
// client set on this machine: no server that reads and writes sockets goes faster.
// Not a server: it answers every "\r\n\r\n" it sees with the same ping answer.
//
// usage: floor_server PORT THREADS BODY
// Each thread has its own listener (SO_REUSEPORT) and its own edge-triggered epoll, as
// nginx's workers have; a read shorter than the buffer means the socket is drained, so no
// recv ends in EAGAIN.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

int listen_on(std::uint16_t port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1024) != 0) {
        fail("listen");
    }
    return listener;
}

std::size_t count_requests(std::string_view bytes)
{
    std::size_t count = 0;
    for (auto at = bytes.find("\r\n\r\n"); at != std::string_view::npos; at = bytes.find("\r\n\r\n", at + 4)) {
        ++count;
    }
    return count;
}

void serve(std::uint16_t port, const std::string& answer)
{
    const int listener = listen_on(port);
    const int poller = epoll_create1(0);
    epoll_event listening{EPOLLIN, {.fd = listener}};
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &listening);
    std::vector<epoll_event> events(512);
    std::vector<char> input(16 * 1024);
    std::string output;
    for (;;) {
        const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), -1);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                for (int connection; (connection = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    const int on = 1;
                    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    epoll_event readable{EPOLLIN | EPOLLET | EPOLLRDHUP, {.fd = connection}};
                    epoll_ctl(poller, EPOLL_CTL_ADD, connection, &readable);
                }
                continue;
            }
            for (;;) {
                const auto size = recv(fd, input.data(), input.size(), 0);
                if (size <= 0) {
                    if (size == 0) {
                        close(fd);
                    }
                    break;
                }
                output.clear();
                for (auto n = count_requests({input.data(), static_cast<std::size_t>(size)}); n > 0; --n) {
                    output += answer;
                }
                send(fd, output.data(), output.size(), MSG_NOSIGNAL);
                if (static_cast<std::size_t>(size) < input.size()) {
                    break;
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_server PORT THREADS BODY\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const std::string body = argv[3];
    const std::string answer =
        "HTTP/1.1 200 OK\r\nDate: Mon, 14 Dec 2026 14:00:00 GMT\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::jthread> threads;
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
        threads.emplace_back([port, &answer] { serve(port, answer); });
    }
}
