/*
 * POSIX side of the demo program's system layer. It reads its own arguments and descriptors from
 * /proc/self, and the three output functions share one write loop. socket_ports builds on
 * open_handles and keeps the descriptors that turn out to be IPv4 sockets. Requests to end are
 * taken by a waiting thread instead of a signal handler, so the response is free of the limits on
 * handler code.
 */
#include "demo_os.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace tovra::demo {
namespace {

// A write may accept part of the bytes, so the loop goes on with the rest and retries after an
// interruption. Other errors drop the remainder silently, which is why write_to_handle does
// nothing for a descriptor that is not open.
void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::vector<std::string> arguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> list;
    std::string argument;
    // The kernel ends every argument with a NUL byte, so empty arguments are kept as well.
    while (std::getline(file, argument, '\0')) {
        list.push_back(argument);
    }
    return list;
}

void write_standard_error(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }
void write_to_handle(std::uint64_t handle, std::string_view bytes) { write_all(static_cast<int>(handle), bytes); }
void write_standard_output(std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }

std::optional<std::string> environment_variable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::string current_directory()
{
    char buffer[PATH_MAX] = {};
    if (::getcwd(buffer, sizeof(buffer)) == nullptr) {
        return {};
    }
    return buffer;
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::vector<std::uint64_t> open_handles()
{
    std::vector<std::uint64_t> handles;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) {
        return handles;
    }
    // Listing the directory opens a descriptor of its own, which is left out because it is closed
    // before the caller sees the list.
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const auto fd = std::strtoull(entry->d_name, nullptr, 10);
        if (static_cast<int>(fd) != own) {
            handles.push_back(fd);
        }
    }
    ::closedir(directory);
    return handles;
}

std::vector<unsigned> socket_ports()
{
    std::vector<unsigned> ports;
    for (const auto handle : open_handles()) {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        // Fails for descriptors that are not sockets, which filters out files and pipes.
        if (::getsockname(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            continue;
        }
        if (address.sin_family == AF_INET) {
            ports.push_back(ntohs(address.sin_port));
        }
    }
    return ports;
}

void sleep_milliseconds(unsigned milliseconds)
{
    // Split into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    // nanosleep stores the time left when a signal interrupts it, so the next round sleeps just
    // the remainder.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

std::uint64_t start_stream_holder(unsigned milliseconds)
{
    const pid_t holder = ::fork();
    // The child holds copies of the parent's open descriptors, the standard streams among them,
    // until it ends. It leaves through _exit so that the parent's exit handlers and buffered
    // output are not run a second time.
    if (holder == 0) {
        sleep_milliseconds(milliseconds);
        ::_exit(0);
    }
    return static_cast<std::uint64_t>(holder);
}

void end_by_signal(int signal)
{
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Undoes a handler or an ignored state, either of which would let the program survive the
    // raise.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The signal is blocked in this thread, and so in every thread started after it: only the
// waiting thread takes it.
void on_request_to_end(void (*respond)())
{
    sigset_t request;
    sigemptyset(&request);
    sigaddset(&request, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &request, nullptr);
    // The captures are copies because this function returns while the detached thread is still
    // waiting. That thread takes one request, runs respond and ends.
    std::thread([request, respond] {
        int signal = 0;
        while (sigwait(&request, &signal) != 0) {
        }
        respond();
    }).detach();
}

}  // namespace tovra::demo
