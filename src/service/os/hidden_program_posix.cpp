#include "service/os/hidden_program.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/child_process_posix.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace tovra::os {

// The program is reaped only through its pidfd, once the pidfd says it has ended.
struct HiddenProgram::Process {
    UniqueFd pidfd;
};

struct OutputCollection::EndWatch {
    boost::asio::posix::stream_descriptor pidfd;
};

HiddenProgram::HiddenProgram(std::unique_ptr<Process> process, UniqueFile output, UniqueFile error) noexcept
    : process_(std::move(process)), output_(std::move(output)), error_(std::move(error))
{
}
HiddenProgram::HiddenProgram(HiddenProgram&&) noexcept = default;
HiddenProgram& HiddenProgram::operator=(HiddenProgram&&) noexcept = default;
HiddenProgram::~HiddenProgram() = default;
OutputCollection::OutputCollection(const boost::asio::any_io_executor& executor, HiddenProgram program,
                                   Collected collected)
    : output_(PipeReader(executor, std::move(program.output_))),
      error_(PipeReader(executor, std::move(program.error_))),
      end_watch_(std::make_unique<EndWatch>(
          EndWatch{boost::asio::posix::stream_descriptor(executor, program.process_->pidfd.release())})),
      collected_(std::move(collected))
{
}
OutputCollection::~OutputCollection() = default;

namespace {

std::uint32_t exit_code_of(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED) {
        return static_cast<std::uint32_t>(info.si_status);
    }
    // Ended by a signal: no exit code of its own, and never a success.
    return 128 + static_cast<std::uint32_t>(info.si_status);
}

// The exit code of the ended program that `pidfd` names, which this reaps.
boost::system::result<std::uint32_t, Error> reap(int pidfd)
{
    siginfo_t info{};
    int reaped = 0;
    do {
        reaped = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
    } while (reaped != 0 && errno == EINTR);
    if (reaped != 0) {
        return Error{static_cast<std::uint32_t>(errno)};
    }
    return boost::system::result<std::uint32_t, Error>(boost::system::in_place_value, exit_code_of(info));
}

}  // namespace

boost::system::result<HiddenProgram, Error> HiddenProgram::start(const std::filesystem::path& program,
                                                                 std::span<const std::string_view> arguments)
{
    const auto command = program.string();
    std::vector<std::string_view> argv{command};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    const UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int open_error = errno;
    if (!input) {
        return Error{static_cast<std::uint32_t>(open_error)};
    }
    auto output = create_child_pipe();
    if (!output) {
        return output.error();
    }
    auto error = create_child_pipe();
    if (!error) {
        return error.error();
    }
    const auto pid =
        spawn_child(program, argv, ChildStreams{input.get(), output->write_end.get(), error->write_end.get()});
    // The service's copies of the child's ends close on return, so that each pipe ends
    // when the program has ended.
    if (!pid) {
        return pid.error();
    }
    // The child is not reaped before its pidfd exists, so its id is still its own here.
    UniqueFd pidfd(::pidfd_open(*pid, 0));
    if (!pidfd) {
        const int pidfd_error = errno;
        ::kill(*pid, SIGKILL);
        int status = 0;
        while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Error{static_cast<std::uint32_t>(pidfd_error)};
    }
    return HiddenProgram(std::make_unique<Process>(Process{std::move(pidfd)}), std::move(output->read_end),
                         std::move(error->read_end));
}

// A pidfd becomes readable when its process ends.
void OutputCollection::wait_for_end()
{
    end_watch_->pidfd.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                 [self = shared_from_this()](const boost::system::error_code& error) {
                                     if (error) {
                                         self->ended(Error{static_cast<std::uint32_t>(error.value())});
                                         return;
                                     }
                                     self->ended(reap(self->end_watch_->pidfd.native_handle()));
                                 });
}

void OutputCollection::cancel_end_wait() noexcept
{
    boost::system::error_code ignored;
    end_watch_->pidfd.cancel(ignored);
}

}  // namespace tovra::os
