/*
 * Runs a program to its end and hands back its output and exit code, and supplies the directories
 * to look for programs in and a sleep that signals do not shorten. A run goes through three steps
 * in a fixed order: spawn_program starts the child with its streams redirected, collect_output
 * drains both pipes until they end, and waitpid then reaps the child. The read ends of the pipes
 * pass from the first step to the second inside SpawnedProgram. Failures to spawn or to wait come
 * back as error codes, whereas a failed read just ends the collecting from that pipe.
 */
#include "service/hub/supervision/pipe_posix.hpp"
#include "service/os/unique_fd_posix.hpp"
#include "service/os/process_creation_lock.hpp"
#include "service/hub/supervision/hidden_program.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovra::hub {
namespace {

constexpr std::size_t OUTPUT_READ_SIZE = 4096;

// Whoever receives this must wait for pid, or the ended child stays a zombie; the two descriptors
// are the read ends and close by themselves.
struct SpawnedProgram {
    pid_t pid;
    os::UniqueFd output;
    os::UniqueFd error;
};

boost::system::result<SpawnedProgram, os::Error> spawn_program(const std::filesystem::path& program,
                                                               std::span<const std::string_view> arguments)
{
    // These strings own terminated copies of the arguments, which as string views need not end in
    // a nul. argv points into them, so texts must not change once argv is being filled.
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    // Held until the function returns. Being declared first, it is released last, after the local
    // write ends have closed; the reader depends on that closing, since a write end left open here
    // would keep its pipe from ever ending.
    const std::lock_guard creation(os::process_creation_lock());
    auto output = create_child_pipe();
    if (!output) return output.error();
    auto error = create_child_pipe();
    if (!error) return error.error();
    const auto actions = os::make_spawn_actions();
    // These calls return the error number instead of setting errno, and the chain stops at the
    // first failure. The duplicates made by dup2 do not carry the close-on-exec flag, so they
    // survive into the program while the original descriptors close.
    int failed = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(actions.get(), output->write_end.get(), STDOUT_FILENO);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(actions.get(), error->write_end.get(), STDERR_FILENO);
    if (failed != 0) return os::Error{static_cast<std::uint32_t>(failed)};
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (spawn_error != 0) return os::Error{static_cast<std::uint32_t>(spawn_error)};
    return SpawnedProgram{pid, std::move(output->read_end), std::move(error->read_end)};
}

// Reads both pipes as their bytes come, so that a program that fills one while the other
// is read cannot stall. A read error counts as the end of that pipe.
void collect_output(const os::UniqueFd& output, const os::UniqueFd& error, ProgramOutput& collected)
{
    std::array<pollfd, 2> watched{pollfd{output.get(), POLLIN, 0}, pollfd{error.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&collected.standard_output, &collected.standard_error};
    std::array<char, OUTPUT_READ_SIZE> buffer{};
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        // Each pipe gets at most one read per poll, as a second could block while the other pipe
        // fills. A hang-up is reported though only POLLIN was asked for, and the read then returns
        // 0, which retires the pipe.
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            const ssize_t count = ::read(watched[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll skips negative descriptors: this pipe is done.
                watched[i].fd = -1;
            }
        }
    }
}

// The wait does not ask for stopped children, so the status is either an exit or a fatal signal:
// exit(3) gives 3, and SIGKILL, signal 9, gives 137.
std::uint32_t exit_code_of(int status)
{
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    // Ended by a signal: no exit code of its own, and never a success.
    return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
}

}  // namespace

// With PATH set to "/usr/bin::bin:/bin" the result is the helper's own directory, /usr/bin and
// /bin. If the link to the own executable cannot be read, that directory is left out and the
// search goes on with PATH.
std::vector<std::filesystem::path> program_search_path()
{
    std::vector<std::filesystem::path> directories;
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) directories.push_back(own.parent_path());
    const char* path = std::getenv("PATH");
    std::string_view entries = path == nullptr ? "" : path;
    while (!entries.empty()) {
        const auto separator = entries.find(':');
        const auto entry = entries.substr(0, separator);
        // An empty or relative entry names the working directory or a folder under it, and a
        // service's working directory is no place whose programs it should run.
        if (std::filesystem::path(entry).is_absolute()) directories.emplace_back(entry);
        // The last entry has no separator and is handled apart: npos + 1 wraps to 0, which would
        // remove nothing and loop forever.
        entries.remove_prefix(separator == std::string_view::npos ? entries.size() : separator + 1);
    }
    return directories;
}

std::filesystem::path program_file_name(std::string_view name) { return std::filesystem::path(name); }

boost::system::result<ProgramOutput, os::Error> run_hidden_program(const std::filesystem::path& program,
                                                                   std::span<const std::string_view> arguments)
{
    auto spawned = spawn_program(program, arguments);
    if (!spawned) return spawned.error();
    ProgramOutput collected{{}, {}, 0};
    // Must come before the wait: a program blocked on a full pipe would never end, and waitpid
    // would never return.
    collect_output(spawned->output, spawned->error, collected);
    int status = 0;
    for (;;) {
        const pid_t waited = ::waitpid(spawned->pid, &status, 0);
        // An interrupted wait is repeated; any other failure returns the error and drops the
        // output collected so far.
        const int error = errno;
        if (waited == spawned->pid) break;
        if (error != EINTR) return os::Error{static_cast<std::uint32_t>(error)};
    }
    collected.exit_code = exit_code_of(status);
    return collected;
}

void wait_for(std::chrono::milliseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // The nanosecond field must stay below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns. An interrupted nanosleep writes back the time left, so the loop resumes
    // instead of starting over.
    timespec remaining{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace tovra::hub
