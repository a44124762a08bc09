#include "service/hub/program/program_process.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/child_process_posix.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace tovra::hub {

// Signals go through the pidfd, and the program is reaped only by its end's notice: no
// signal can reach another process that was given its id.
struct ProgramProcess::State {
    pid_t pid;
    os::UniqueFd pidfd;
    // Another pidfd of the program, for the notice of its end to own while it waits.
    os::UniqueFd watched;
};

ProgramProcess::ProgramProcess() noexcept = default;
ProgramProcess::ProgramProcess(std::unique_ptr<State> state, os::UniqueFile error_output) noexcept
    : state_(std::move(state)), error_output_(std::move(error_output))
{
}
ProgramProcess::ProgramProcess(ProgramProcess&&) noexcept = default;
ProgramProcess& ProgramProcess::operator=(ProgramProcess&&) noexcept = default;
ProgramProcess::~ProgramProcess() = default;

namespace {

int reap(int pidfd, siginfo_t& info)
{
    int result = 0;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    return result;
}

ProgramEnd end_of(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED) {
        return {ProgramEnd::Cause::exit_code, static_cast<std::uint32_t>(info.si_status)};
    }
    return {ProgramEnd::Cause::signal, static_cast<std::uint32_t>(info.si_status)};
}

}  // namespace

boost::system::result<ProgramProcess, os::Error> ProgramProcess::start(const std::filesystem::path& image,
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
    // The child is not reaped before its pidfds exist, so its id is still its own here.
    os::UniqueFd pidfd(::pidfd_open(*pid, 0));
    os::UniqueFd watched(pidfd ? ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0) : -1);
    if (!watched) {
        const int error = errno;
        ::kill(*pid, SIGKILL);
        int status = 0;
        while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
        }
        return os::Error{static_cast<std::uint32_t>(error)};
    }
    return ProgramProcess(
        std::make_unique<ProgramProcess::State>(ProgramProcess::State{*pid, std::move(pidfd), std::move(watched)}),
        std::move(error_pipe->read_end));
}

std::uint64_t ProgramProcess::pid() const noexcept { return static_cast<std::uint64_t>(state_->pid); }

// A pidfd becomes readable when its process ends. The watch owns a pidfd of its own, so that
// it needs nothing of this object once it waits.
void ProgramProcess::notice_end(const boost::asio::any_io_executor& executor, std::function<void(ProgramEnd)> ended)
{
    auto watch = std::make_shared<boost::asio::posix::stream_descriptor>(executor, state_->watched.release());
    watch->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                      [watch, ended = std::move(ended)](const boost::system::error_code& error) {
                          if (error) {
                              return;
                          }
                          // Nothing else reaps the program, so this fails only when the system
                          // does not keep its promises: an internal failure.
                          siginfo_t info{};
                          if (reap(watch->native_handle(), info) != 0) {
                              std::terminate();
                          }
                          ended(end_of(info));
                      });
}

bool ProgramProcess::ask_to_end() const noexcept
{
    return ::pidfd_send_signal(state_->pidfd.get(), SIGTERM, nullptr, 0) == 0;
}

bool ProgramProcess::force_end() const noexcept
{
    // Without WNOWAIT this would reap the program; with it, it only tells whether it has ended.
    siginfo_t info{};
    const int checked = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state_->pidfd.get()), &info,
                                 WEXITED | WNOHANG | WNOWAIT);
    const bool alive = checked == 0 && info.si_pid == 0;
    return ::pidfd_send_signal(state_->pidfd.get(), SIGKILL, nullptr, 0) == 0 && alive;
}

std::string end_line(ProgramEnd end)
{
    if (end.cause == ProgramEnd::Cause::exit_code) {
        return "[program] ended with exit code " + std::to_string(end.value);
    }
    std::string line = "[program] ended by signal " + std::to_string(end.value);
    if (const char* name = ::sigabbrev_np(static_cast<int>(end.value))) {
        line += " (SIG";
        line += name;
        line += ')';
    }
    return line;
}

}  // namespace tovra::hub
