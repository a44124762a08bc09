#pragma once

#include "service/hub/log_buffer.hpp"
#include "service/hub/program/program_slot.hpp"
#include "service/hub/program/program_status.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::test {

// The log and the managed program's slot of this test program, never destroyed: the
// threads of the programs started from the slot append to the log until the process ends.
hub::LogBuffer& log();
hub::ProgramSlot& slot();

// Where slots notice their programs' ends: a loop that a thread of its own drives until the
// process ends.
boost::asio::any_io_executor program_loop();

// The managed demo program, as a start request would name it.
std::string demo_path();

// Starts the file at `path` from `slot` once the service's gate has approved it: the slot's
// answer, or the gate's refusal.
std::string start_approved(hub::ProgramSlot& slot, const std::string& path, std::string_view arg);

// The drive that `path` names, upper case ('C' for "c:\dir\file"), as the gate's options name one;
// POSIX paths name none.
std::optional<char> drive_of(const std::filesystem::path& path);

// The log's lines (an entry that holds line feeds gives several).
std::vector<std::string> log_lines();

// The log lines that begin with prefix, oldest first.
std::vector<std::string> lines_starting_with(std::string_view prefix);

// How long a test waits for what a child writes: children under Wine start slowly.
extern const std::chrono::seconds CHILD_PATIENCE;

// Waits until the log holds a line that begins with prefix and returns the first such
// line; nothing, and a test failure that shows the log, when none has come in time.
std::optional<std::string> wait_for_line(std::string_view prefix);

// The bytes that the demo program's "argv" report gives in hexadecimal.
std::string from_hex(std::string_view hex);

// A new, empty directory of this test run.
std::filesystem::path fresh_directory(std::string_view name);

void write_file(const std::filesystem::path& path, std::string_view bytes);

// Whether two paths name one file, by the file's identity on its volume.
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second);

// Whether a program's standard streams are its descriptors 0 to 2 (POSIX), so that any other
// it holds is one it was given or opened.
extern const bool STANDARD_STREAMS_ARE_THE_LOWEST_HANDLES;

// What separates the directories of PATH.
extern const char PATH_LIST_SEPARATOR;

// Sets (or with nothing, removes) a variable of this process's environment, the one that
// children inherit.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// Paths, made in `directory` (or the current directory) where they must be, that name
// something other than a regular file on a local drive, some of which never end or never
// answer a read: devices, a FIFO that nobody writes, shares and pipes; on Windows also
// files named without their drive, or relative to their drive's current directory.
std::vector<std::string> paths_of_other_than_local_files(const std::filesystem::path& directory);

// A regular file that the system refuses to create a program from, and the error code it
// gives for that; none where that code depends on where the test runs (Wine's answer to a
// path past MAX_PATH).
struct UnstartableFile {
    std::filesystem::path path;
    std::optional<std::uint32_t> code;
};

// Whether `answer` is the text of a system error, "<message> (os error N)", N not 0; of the
// error `code` when there is one.
bool is_system_error_text(const std::string& answer, std::optional<std::uint32_t> code = std::nullopt);

// Files made in `directory` that the system refuses to start: on POSIX each for a reason of
// its own, on Windows each as no program.
std::vector<UnstartableFile> files_the_system_will_not_start(const std::filesystem::path& directory);

// Copies of the demo, byte for byte, so that the gate approves them, made in `directory`
// where the system refuses to start them.
std::vector<UnstartableFile> approved_files_the_system_will_not_start(const std::filesystem::path& directory);

// Other names of the regular file `path`, all of which a user may give: on Windows a
// lower-case drive letter, forward slashes and the long-path prefix.
std::vector<std::string> other_spellings_of_local_file(const std::filesystem::path& path);

// Whether a writer can open a file while it is open for hashing: Windows has share modes,
// POSIX has none.
extern const bool HASHED_FILE_REFUSES_WRITERS;

// Whether neither a file open for hashing nor a folder on its way can be renamed: Windows
// starts the file by its path, so it holds them; POSIX starts the open file itself.
extern const bool HASHED_FILE_STAYS_WHERE_IT_IS;

// Watches a process by its id, independently of the helper's own record of it.
class ProcessWatch {
public:
    explicit ProcessWatch(std::uint64_t id);
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ~ProcessWatch();

    bool ended() const;
    // On POSIX the helper reaps the program it ends, so its status is not for others to see.
    std::optional<std::uint32_t> exit_code() const;

private:
    std::uint64_t id_;
    void* handle_ = nullptr;
    bool gone_ = false;
};

// A listening TCP socket on a loopback port chosen by the system; not inheritable, as the
// control server's own, unless asked for.
class ListeningSocket {
public:
    enum class Inheritance { none, inheritable };
    explicit ListeningSocket(Inheritance inheritance);
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket();

    unsigned port() const { return port_; }

private:
    std::uint64_t handle_;
    unsigned port_;
};

// While it lives, this process's standard output goes to a new file at `path`, as a
// service's would to whatever it was given; children started meanwhile inherit it.
class StandardOutputToFile {
public:
    explicit StandardOutputToFile(const std::filesystem::path& path);
    StandardOutputToFile(const StandardOutputToFile&) = delete;
    StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;
    ~StandardOutputToFile();

private:
    std::uint64_t saved_;
    std::uint64_t file_;
};

// Ends the process `id` at once, if it still runs.
void end_process(std::uint64_t id);

// The children of this process that have ended and were never reaped (POSIX); none on Windows.
std::size_t unreaped_children();

// An end of the demo program as each system lets it end: the demo's commands, and the
// log's end line and the status for it.
struct EndCase {
    std::string commands;
    std::string line;
    hub::ProgramEnd end;
};
extern const std::vector<EndCase> SYSTEM_ENDS;

// How a program that did not handle a request to end ended (POSIX: SIGTERM; Windows: the
// default console handler's STATUS_CONTROL_C_EXIT).
extern const hub::ProgramEnd ENDED_UNHANDLED;

// How a program ended by force ended (POSIX: SIGKILL; Windows: exit code 1).
extern const hub::ProgramEnd ENDED_BY_FORCE;

// From now on, the programs this process starts get the null device as standard input and
// output (the test's own output stays as it was). On Windows each program has a console,
// and Wine's console host of a program that was ended while it started lives on with the
// program's standard handles: with the test's output among them, the test runner would
// wait for it for ever. Nothing to do on POSIX.
void give_children_no_standard_input_or_output();

// A new file at `path`, held open for writing by a descriptor or handle that children may
// inherit.
class InheritableFile {
public:
    explicit InheritableFile(std::filesystem::path path);
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;
    ~InheritableFile();

    std::uint64_t handle() const { return handle_; }
    std::string contents() const;

private:
    std::filesystem::path path_;
    std::uint64_t handle_;
};

// A pipe whose write end children may inherit; its read end stays this process's own.
class InheritablePipe {
public:
    InheritablePipe();
    InheritablePipe(const InheritablePipe&) = delete;
    InheritablePipe& operator=(const InheritablePipe&) = delete;
    ~InheritablePipe();

    std::uint64_t write_end() const { return write_end_; }
    // What has reached the read end so far, without waiting.
    std::string received() const;

private:
    std::uint64_t read_end_;
    std::uint64_t write_end_;
};

}  // namespace tovra::test
