/*
 * Runs a program to its end with no input, gathers what it writes and reports its exit code;
 * beside that it finds the running executable's directory, reads PATH and sleeps.
 * run_hidden_program starts the child with /dev/null as its input and a pipe for each output
 * stream, drains both pipes, and then waits for the process. Draining comes first because a child
 * blocked on a full pipe would not exit.
 */
#include "service/hub/tun_metric/hidden_program.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/child_process_posix.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovra::hub {
namespace {

constexpr std::size_t OUTPUT_READ_SIZE = 4096;

struct SpawnedProgram {
    // A plain number that cleans up nothing: run_hidden_program has to wait for it, or the ended
    // child stays as a zombie.
    pid_t pid;
    os::UniqueFd output;
    os::UniqueFd error;
};

boost::system::result<SpawnedProgram, os::Error> spawn_program(const std::filesystem::path& program,
                                                               std::span<const std::string_view> arguments)
{
    // argv holds views, so this text has to be a named local that outlives the spawn.
    const auto command = program.string();
    std::vector<std::string_view> argv{command};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    const os::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Saved at once, before another call can overwrite errno.
    const int open_error = errno;
    if (!input) {
        return os::Error{static_cast<std::uint32_t>(open_error)};
    }
    auto output = os::create_child_pipe();
    if (!output) {
        return output.error();
    }
    auto error = os::create_child_pipe();
    if (!error) {
        return error.error();
    }
    const auto pid =
        os::spawn_child(program, argv, os::ChildStreams{input.get(), output->write_end.get(), error->write_end.get()});
    // The service's copies of the child's ends close on return, so that each pipe ends
    // when the program has ended.
    if (!pid) {
        return pid.error();
    }
    return SpawnedProgram{*pid, std::move(output->read_end), std::move(error->read_end)};
}

// Reads both pipes as their bytes come, so that a program that fills one while the other
// is read cannot stall. A read error counts as the end of that pipe.
void collect_output(const os::UniqueFd& output, const os::UniqueFd& error, ProgramOutput& collected)
{
    // Same order as sinks: index 0 is standard output, index 1 standard error.
    std::array<pollfd, 2> watched{pollfd{output.get(), POLLIN, 0}, pollfd{error.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&collected.standard_output, &collected.standard_error};
    std::array<char, OUTPUT_READ_SIZE> buffer{};
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return;
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // A hang-up may come as POLLHUP without POLLIN, so whatever event is reported leads to
            // a read, which returns 0 at the end of the pipe.
            if (watched[i].fd < 0 || watched[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(watched[i].fd, buffer.data(), buffer.size());
            // An interrupted read leaves the descriptor watched, so the next poll brings it back
            // here.
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll skips negative descriptors: this pipe is done.
                watched[i].fd = -1;
            }
        }
    }
}

// An exit with status 3 gives 3; death by signal 9 gives 128 + 9 = 137.
std::uint32_t exit_code_of(int status)
{
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    // Ended by a signal: no exit code of its own, and never a success.
    return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
}

}  // namespace

// The link names the running executable, so /opt/app/service gives /opt/app; a link that cannot be
// read gives an empty list.
std::vector<std::filesystem::path> fixed_program_directories()
{
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return {own.parent_path()};
}

std::filesystem::path::string_type path_variable()
{
    const char* path = std::getenv("PATH");
    return path == nullptr ? "" : path;
}

const std::filesystem::path::value_type PATH_LIST_SEPARATOR = ':';

std::filesystem::path program_file_name(std::string_view name) { return std::filesystem::path(name); }

boost::system::result<ProgramOutput, os::Error> run_hidden_program(const std::filesystem::path& program,
                                                                   std::span<const std::string_view> arguments)
{
    auto spawned = spawn_program(program, arguments);
    if (!spawned) {
        return spawned.error();
    }
    ProgramOutput collected{{}, {}, 0};
    collect_output(spawned->output, spawned->error, collected);
    int status = 0;
    for (;;) {
        // Repeated only when a signal interrupts it; another failure means there is no exit code
        // to report, and the gathered output is dropped.
        const pid_t waited = ::waitpid(spawned->pid, &status, 0);
        const int error = errno;
        if (waited == spawned->pid) {
            break;
        }
        if (error != EINTR) {
            return os::Error{static_cast<std::uint32_t>(error)};
        }
    }
    collected.exit_code = exit_code_of(status);
    return collected;
}

void wait_for(std::chrono::milliseconds duration)
{
    // timespec wants its nanoseconds below one second, so the duration is split: 1500 ms becomes 1
    // s and 500,000,000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec remaining{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
    // An interrupted nanosleep stores the time left in remaining, so the next call sleeps just
    // that.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace tovra::hub
