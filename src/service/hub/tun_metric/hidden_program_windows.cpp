/*
 * Runs a program without a console window, gathers what it writes and reports its exit code;
 * beside that it lists directories to look for programs in, reads PATH and sleeps.
 * run_hidden_program starts the child with the null device as input and a pipe for each output
 * stream, and one thread then serves both pipes through overlapped reads. The process is waited
 * for after both pipes are drained, since a child blocked on a full pipe would not exit. Error
 * codes are copied right after the call they belong to, before another call can replace them.
 */
#include "service/hub/tun_metric/hidden_program.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/child_process_windows.hpp"
#include "service/os/command_line.hpp"
#include "service/os/unique_handle_windows.hpp"
#include "service/text/wide_text_windows.hpp"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <optional>

namespace tovra::hub {
namespace {

constexpr DWORD OUTPUT_READ_SIZE = 4096;
// Not yet named by the mingw-w64 headers.
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION_FLAG = 0x00000002;

struct StartedProgram {
    // While this handle is open, the exit code stays readable even after the program has ended.
    os::UniqueHandle process;
    os::UniqueHandle thread;
    os::UniqueFileHandle output;
    os::UniqueFileHandle error;
};

boost::system::result<os::UniqueFileHandle, os::Error> inheritable_null_device()
{
    // TRUE makes the handle inheritable, which a child needs to use it as its standard input.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    os::UniqueFileHandle device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = GetLastError();
    if (!device) {
        return os::Error{error};
    }
    return device;
}

boost::system::result<StartedProgram, os::Error> start_program(const std::filesystem::path& program,
                                                               std::span<const std::string_view> arguments)
{
    // Both conversions come before a handle or pipe is opened, so text that cannot be converted
    // fails with nothing to undo.
    const auto program_text = text::to_utf8(program.native());
    if (!program_text) {
        return os::Error{ERROR_NO_UNICODE_TRANSLATION};
    }
    auto command = text::to_wide(os::command_line(*program_text, arguments));
    if (!command) {
        return os::Error{ERROR_NO_UNICODE_TRANSLATION};
    }

    auto input = inheritable_null_device();
    if (!input) {
        return input.error();
    }
    auto output = os::create_child_pipe();
    if (!output) {
        return output.error();
    }
    auto error = os::create_child_pipe();
    if (!error) {
        return error.error();
    }

    auto created = os::create_child(program, *command, input->get(), output->write_end.get(), error->write_end.get(),
                                    CREATE_NO_WINDOW);
    // The service's copies of the child's ends close on return, so that each pipe ends
    // when the program has ended.
    if (!created) {
        return created.error();
    }
    return StartedProgram{std::move(created->process), std::move(created->thread), std::move(output->read_end),
                          std::move(error->read_end)};
}

// One pipe read by overlapped reads that signal an event of its own.
class OverlappedReader {
public:
    // Keeps references to the pipe and the sink, so both have to outlive the reader.
    OverlappedReader(const os::UniqueFileHandle& pipe, std::string& sink) : pipe_(pipe), sink_(sink)
    {
        // Manual reset, initially unset: ReadFile unsets it when a read begins, and it then stays
        // set from completion until the next start().
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) {
            std::abort();
        }
        overlapped_.hEvent = event_.get();
    }
    // A pending read holds the addresses of overlapped_ and buffer_, so the object must stay where
    // it was built; with copying deleted there is no implicit move either.
    OverlappedReader(const OverlappedReader&) = delete;
    OverlappedReader& operator=(const OverlappedReader&) = delete;

    // A read still pending writes into this object: it is cancelled and waited for first.
    ~OverlappedReader()
    {
        if (!pending_) {
            return;
        }
        // Cancelling only asks; the TRUE below blocks until the system has finished with the
        // buffer. A read is still pending here when collect_output gives up after a failed wait.
        CancelIoEx(pipe_.get(), &overlapped_);
        DWORD count = 0;
        GetOverlappedResult(pipe_.get(), &overlapped_, &count, TRUE);
    }

    HANDLE event() const noexcept { return event_.get(); }

    // Asks for the next bytes; false when the pipe has ended. A read error other than the
    // end of the pipe also ends it: what was read so far is all the output there is.
    bool start()
    {
        const BOOL read = ReadFile(pipe_.get(), buffer_.data(), OUTPUT_READ_SIZE, nullptr, &overlapped_);
        const DWORD error = GetLastError();
        // A read that succeeds at once also sets the event, so it counts as pending too and its
        // bytes are taken by complete() like the others.
        pending_ = read || error == ERROR_IO_PENDING;
        return pending_;
    }

    // Takes the bytes of a read whose event is set; false when the pipe has ended.
    bool complete()
    {
        DWORD count = 0;
        const BOOL done = GetOverlappedResult(pipe_.get(), &overlapped_, &count, FALSE);
        pending_ = false;
        if (!done || count == 0) {
            return false;
        }
        // The bytes have to be copied out before the next start(), which reads into the same
        // buffer.
        sink_.append(buffer_.data(), count);
        return true;
    }

private:
    const os::UniqueFileHandle& pipe_;
    std::string& sink_;
    os::UniqueHandle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    std::array<char, OUTPUT_READ_SIZE> buffer_{};
};

// Reads both pipes as their bytes come, so that a program that fills one while the other
// is read cannot stall.
void collect_output(StartedProgram& program, ProgramOutput& collected)
{
    std::array<OverlappedReader, 2> readers{OverlappedReader(program.output, collected.standard_output),
                                            OverlappedReader(program.error, collected.standard_error)};
    // The first open_count entries are the readers with a read under way, packed without gaps
    // because the wait takes a contiguous array of events.
    std::array<OverlappedReader*, 2> open{};
    DWORD open_count = 0;
    for (auto& reader : readers) {
        if (reader.start()) {
            open[open_count++] = &reader;
        }
    }
    while (open_count > 0) {
        std::array<HANDLE, 2> events{};
        for (DWORD i = 0; i < open_count; ++i) {
            events[i] = open[i]->event();
        }
        const DWORD signalled = WaitForMultipleObjects(open_count, events.data(), FALSE, INFINITE);
        // WAIT_FAILED is the largest DWORD, so it ends up here; the readers' destructors then
        // cancel what is pending.
        if (signalled >= WAIT_OBJECT_0 + open_count) {
            return;
        }
        auto* reader = open[signalled - WAIT_OBJECT_0];
        // A pipe that has ended is not read again. The last open reader fills its place: with two
        // open and the first ended, the second moves to index 0 and open_count becomes 1.
        if (!reader->complete() || !reader->start()) {
            open[signalled - WAIT_OBJECT_0] = open[--open_count];
        }
    }
}

std::optional<std::wstring> environment_variable(const wchar_t* name)
{
    std::wstring value(256, L'\0');
    for (;;) {
        // When the buffer is too small, the result is the size needed with the terminator;
        // otherwise it is the length without it. A value of 300 characters gives 301, then 300 on
        // the second pass, which fits. An empty variable counts as unset.
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

template <class Query>
std::optional<std::filesystem::path> system_directory(Query query)
{
    std::array<wchar_t, MAX_PATH + 1> buffer{};
    const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    // A length of at least the buffer's size means the path did not fit.
    if (length == 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

std::optional<std::filesystem::path> own_directory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        // A path that does not fit is cut off and the buffer's size returned, not the size needed,
        // so the buffer doubles: 260, 520, 1040.
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::vector<std::filesystem::path> fixed_program_directories()
{
    std::vector<std::filesystem::path> directories;
    // The order is the search order: own directory, system directory, Windows directory. Taken by
    // value, as the list's elements are const and could not be moved from.
    for (auto directory :
         {own_directory(), system_directory(GetSystemDirectoryW), system_directory(GetWindowsDirectoryW)}) {
        if (directory) {
            directories.push_back(std::move(*directory));
        }
    }
    return directories;
}

std::filesystem::path::string_type path_variable() { return environment_variable(L"PATH").value_or(L""); }

const std::filesystem::path::value_type PATH_LIST_SEPARATOR = L';';

std::filesystem::path program_file_name(std::string_view name)
{
    // "powershell" becomes "powershell.exe"; a name that cannot be converted leaves just ".exe".
    auto file_name = std::filesystem::path(text::to_wide(name).value_or(std::wstring()));
    file_name += L".exe";
    return file_name;
}

boost::system::result<ProgramOutput, os::Error> run_hidden_program(const std::filesystem::path& program,
                                                                   std::span<const std::string_view> arguments)
{
    auto started = start_program(program, arguments);
    if (!started) {
        return started.error();
    }
    ProgramOutput collected{{}, {}, 0};
    collect_output(*started, collected);
    // The end of both pipes does not prove that the program has ended, as it may close its streams
    // and run on. Before its end the exit code would read as STILL_ACTIVE.
    const DWORD waited = WaitForSingleObject(started->process.get(), INFINITE);
    const DWORD wait_error = GetLastError();
    if (waited == WAIT_FAILED) {
        return os::Error{wait_error};
    }
    DWORD exit_code = 0;
    const BOOL read = GetExitCodeProcess(started->process.get(), &exit_code);
    const DWORD read_error = GetLastError();
    if (!read) {
        return os::Error{read_error};
    }
    collected.exit_code = exit_code;
    return collected;
}

// A high-resolution waitable timer where the system has one; Sleep otherwise.
void wait_for(std::chrono::milliseconds duration)
{
    const auto milliseconds = static_cast<DWORD>(duration.count());
    os::UniqueHandle timer(
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION_FLAG, TIMER_ALL_ACCESS));
    if (!timer) {
        Sleep(milliseconds);
        return;
    }
    // A negative due time is relative, in units of 100 ns.
    LARGE_INTEGER due{};
    // 500 ms becomes -5,000,000.
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    const BOOL set = SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE);
    if (!set) {
        Sleep(milliseconds);
        return;
    }
    const DWORD waited = WaitForSingleObject(timer.get(), INFINITE);
    // The fallback sleeps the full duration again, so a failed wait may lengthen the delay but not
    // shorten it.
    if (waited != WAIT_OBJECT_0) {
        Sleep(milliseconds);
    }
}

}  // namespace tovra::hub
