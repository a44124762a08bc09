#include "service/hub/supervision/managed_process.hpp"
#include "service/hub/supervision/pipe_posix.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <cerrno>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    auto error_pipe = create_child_pipe();
    if (!error_pipe) return error_pipe.error();

    const auto actions = os::make_spawn_actions();
    const int redirected = posix_spawn_file_actions_adddup2(actions.get(), error_pipe->write_end.get(), STDERR_FILENO);
    if (redirected != 0) return os::Error{static_cast<std::uint32_t>(redirected)};

    std::string command(path);
    std::string argument(arg);
    char* argv[] = {command.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, image.c_str(), actions.get(), nullptr, argv, environ);
    // The service's write end closes on return: the child then holds the only one, and the
    // reader sees the end of the stream once the child has ended.
    if (error != 0) return os::Error{static_cast<std::uint32_t>(error)};
    return ManagedProcess{ChildProcess(std::make_unique<ChildProcess::State>(ChildProcess::State{pid})),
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
