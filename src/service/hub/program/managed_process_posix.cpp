#include "service/hub/program/managed_process.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/child_process_posix.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/wait.h>

namespace tovra::hub {

// The child is not reaped before terminate_and_wait: until then its id stays its own.
struct ChildProcess::State {
    pid_t pid;
};

ChildProcess::ChildProcess() noexcept = default;
ChildProcess::ChildProcess(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

boost::system::result<ManagedProcess, os::Error> create_managed_process(const std::filesystem::path& image,
                                                                        std::string_view path, std::string_view arg)
{
    auto error_pipe = os::create_child_pipe();
    if (!error_pipe) {
        return error_pipe.error();
    }
    const std::array<std::string_view, 2> argv{path, arg};
    const auto pid = os::spawn_child(image, argv, os::ChildStreams{.error = error_pipe->write_end.get()});
    // The service's write end closes on return: the child then holds the only one, and the
    // reader sees the end of the stream once the child has ended.
    if (!pid) {
        return pid.error();
    }
    return ManagedProcess{ChildProcess(std::make_unique<ChildProcess::State>(ChildProcess::State{*pid})),
                          std::move(error_pipe->read_end)};
}

void ChildProcess::terminate_and_wait() const noexcept
{
    const pid_t pid = state_->pid;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tovra::hub
