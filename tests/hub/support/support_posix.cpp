#include "support.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::test {

const std::chrono::seconds CHILD_PATIENCE{10};

const bool STANDARD_STREAMS_ARE_THE_LOWEST_HANDLES = true;

const char PATH_LIST_SEPARATOR = ':';

const bool HASHED_FILE_REFUSES_WRITERS = false;

const bool HASHED_FILE_STAYS_WHERE_IT_IS = false;

// Real-time signals have no abbreviation.
const std::vector<EndCase> SYSTEM_ENDS{
    {"signal:11", "[program] ended by signal 11 (SIGSEGV)", {hub::ProgramEnd::Cause::signal, 11}},
    {"signal:15", "[program] ended by signal 15 (SIGTERM)", {hub::ProgramEnd::Cause::signal, 15}},
    {"signal:42", "[program] ended by signal 42", {hub::ProgramEnd::Cause::signal, 42}},
};

const hub::ProgramEnd ENDED_UNHANDLED{hub::ProgramEnd::Cause::signal, SIGTERM};
// The same signal that end_process sends.
const hub::ProgramEnd ENDED_BY_FORCE{hub::ProgramEnd::Cause::signal, SIGKILL};

void end_process(std::uint64_t id) { ::kill(static_cast<pid_t>(id), SIGKILL); }

// Counts the zombies whose parent is this process by reading every process's state and parent id
// from /proc.
std::size_t unreaped_children()
{
    const auto own = std::to_string(::getpid());
    std::size_t count = 0;
    DIR* directory = ::opendir("/proc");
    while (const dirent* entry = ::readdir(directory)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Entries that are no process have no stat file, and a process may vanish during the scan;
        // both are passed over. The entry "self" does have one, but this running process is no
        // zombie and adds nothing.
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (command) state ppid ...: the command may hold spaces and parentheses.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        // The last ')' ends the command: "12 (a) b) Z 7 ..." leaves " Z 7 ...", which gives state
        // "Z" and parent "7".
        std::string state;
        std::string parent;
        rest >> state >> parent;
        count += state == "Z" && parent == own;
    }
    ::closedir(directory);
    return count;
}

// The directory must not yet hold an entry named "fifo", or mkfifo fails and this throws.
std::vector<std::string> paths_of_other_than_local_files(const std::filesystem::path& directory)
{
    const auto fifo = directory / "fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::filesystem::filesystem_error("mkfifo", fifo, std::error_code(errno, std::generic_category()));
    }
    return {"/dev/zero", "/dev/null", fifo.string()};
}

// Pairs each file with the errno value that an attempt to execute it gives.
std::vector<UnstartableFile> files_the_system_will_not_start(const std::filesystem::path& directory)
{
    using std::filesystem::perms;
    const auto without_execute = directory / "demo-without-execute-permission";
    std::filesystem::copy_file(demo_path(), without_execute);
    // copy_file carries the permissions over, so the copy of a working program must lose its
    // execute bits here to be refused.
    std::filesystem::permissions(without_execute, perms::owner_read | perms::owner_write);
    const auto text = directory / "text-with-execute-permission";
    // With neither a "#!" line nor an executable header, the execute permission gets this file
    // only as far as ENOEXEC.
    write_file(text, "this is no program\n");
    std::filesystem::permissions(text, perms::owner_all);
    // The file is there; the interpreter its first line names is not.
    const auto script = directory / "script-without-its-interpreter";
    write_file(script, "#!/nonexistent/tovra-interpreter\n");
    std::filesystem::permissions(script, perms::owner_all);
    return {{without_execute, EACCES}, {text, ENOEXEC}, {script, ENOENT}};
}

std::optional<char> drive_of(const std::filesystem::path& /*path*/) { return std::nullopt; }

// Root too needs an execute permission to start a file.
std::vector<UnstartableFile> approved_files_the_system_will_not_start(const std::filesystem::path& directory)
{
    using std::filesystem::perms;
    const auto without_execute = directory / "demo-without-execute-permission";
    std::filesystem::copy_file(demo_path(), without_execute);
    std::filesystem::permissions(without_execute, perms::owner_read | perms::owner_write);
    return {{without_execute, EACCES}};
}

std::vector<std::string> other_spellings_of_local_file(const std::filesystem::path& path)
{
    // For "/tmp/a" these are "/tmp/./a" and "//tmp/a".
    return {(path.parent_path() / "." / path.filename()).string(), "/" + path.string()};
}

StandardOutputToFile::StandardOutputToFile(const std::filesystem::path& path)
    : saved_(static_cast<std::uint64_t>(::dup(STDOUT_FILENO))),
      file_(static_cast<std::uint64_t>(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)))
{
    // Text still in the stdio buffer belongs to the former output, so it must leave before
    // descriptor 1 changes its target.
    std::fflush(stdout);
    // A failed open's -1 survives the trip through the unsigned 64-bit field: cast back to int, it
    // is negative again.
    if (static_cast<int>(file_) < 0 || ::dup2(static_cast<int>(file_), STDOUT_FILENO) < 0) {
        std::abort();
    }
}

StandardOutputToFile::~StandardOutputToFile()
{
    // Flushed while descriptor 1 still leads to the file; later, the buffered text would land in
    // the restored output.
    std::fflush(stdout);
    ::dup2(static_cast<int>(saved_), STDOUT_FILENO);
    ::close(static_cast<int>(saved_));
    ::close(static_cast<int>(file_));
}

// Device and inode together identify a file, whatever its spelling, and stat follows symbolic
// links. A path that cannot be examined equals nothing, not even itself.
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second)
{
    struct stat first_status {};
    struct stat second_status {};
    if (::stat(first.c_str(), &first_status) != 0 || ::stat(second.c_str(), &second_status) != 0) {
        return false;
    }
    return first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
}

// No value removes the variable; an empty string keeps it, set to nothing.
void set_environment(const std::string& name, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

ProcessWatch::ProcessWatch(std::uint64_t id) : id_(id) {}

ProcessWatch::~ProcessWatch() = default;

// The helper reaps the program it ends, so an ended program's id is gone.
bool ProcessWatch::ended() const { return ::kill(static_cast<pid_t>(id_), 0) != 0 && errno == ESRCH; }

// Signal 0 tells only whether the process exists, so there is no exit code to give here.
std::optional<std::uint32_t> ProcessWatch::exit_code() const { return std::nullopt; }

ListeningSocket::ListeningSocket(Inheritance inheritance)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | (inheritance == Inheritance::none ? SOCK_CLOEXEC : 0), 0);
    // The port stays zero, which lets the system choose a free one; getsockname then reads the
    // choice back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
        std::abort();
    }
    socklen_t size = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::abort();
    }
    handle_ = static_cast<std::uint64_t>(fd);
    port_ = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() { ::close(static_cast<int>(handle_)); }

void give_children_no_standard_input_or_output() {}

// Without O_CLOEXEC: a child would inherit it but for the spawn's own closing.
InheritableFile::InheritableFile(std::filesystem::path path)
    : path_(std::move(path)),
      handle_(static_cast<std::uint64_t>(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)))
{
}

InheritableFile::~InheritableFile() { ::close(static_cast<int>(handle_)); }

std::string InheritableFile::contents() const
{
    // Reads through a second descriptor, since the one held is open for writing only.
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

InheritablePipe::InheritablePipe()
{
    // Only the write end is left for a child to inherit; the read end is made close-on-exec and
    // non-blocking.
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        std::abort();
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    read_end_ = static_cast<std::uint64_t>(ends[0]);
    write_end_ = static_cast<std::uint64_t>(ends[1]);
}

InheritablePipe::~InheritablePipe()
{
    ::close(static_cast<int>(read_end_));
    ::close(static_cast<int>(write_end_));
}

std::string InheritablePipe::received() const
{
    std::string bytes;
    char buffer[256];
    ssize_t count = 0;
    // This object holds a write end itself, so end of file never comes while it lives. The
    // non-blocking read ends the loop instead, by failing once the pipe is empty.
    while ((count = ::read(static_cast<int>(read_end_), buffer, sizeof(buffer))) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

}  // namespace tovra::test
