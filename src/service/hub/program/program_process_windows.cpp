#include "service/hub/program/program_process.hpp"
#include "service/os/child_process_windows.hpp"
#include "service/os/command_line.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/unique_handle_windows.hpp"
#include "service/text/wide_text_windows.hpp"

#include <boost/asio/windows/object_handle.hpp>

#include <windows.h>

#include <array>
#include <cstdio>
#include <memory>

namespace tovra::hub {

struct ProgramProcess::State {
    os::UniqueHandle process;
    os::UniqueHandle thread;
    // Another handle to the process, for the notice of its end to own while it waits.
    os::UniqueHandle watched;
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

// A copy of one of the service's own standard handles for the child to inherit, with the
// same access; none when the service has no such handle.
boost::system::result<os::UniqueHandle, os::Error> inheritable_standard_handle(DWORD which)
{
    const HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) {
        return os::UniqueHandle();
    }
    HANDLE duplicate = nullptr;
    const BOOL duplicated =
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS);
    const DWORD error = GetLastError();
    if (!duplicated) {
        return os::Error{error};
    }
    return os::UniqueHandle(duplicate);
}

}  // namespace

boost::system::result<ProgramProcess, os::Error> ProgramProcess::start(const std::filesystem::path& image,
                                                                       std::string_view path, std::string_view arg)
{
    const std::array<std::string_view, 1> arguments{arg};
    auto command = text::to_wide(os::command_line(path, arguments));
    if (!command) {
        return os::Error{ERROR_NO_UNICODE_TRANSLATION};
    }

    auto input = inheritable_standard_handle(STD_INPUT_HANDLE);
    if (!input) {
        return input.error();
    }
    auto output = inheritable_standard_handle(STD_OUTPUT_HANDLE);
    if (!output) {
        return output.error();
    }
    auto error_pipe = os::create_child_pipe();
    if (!error_pipe) {
        return error_pipe.error();
    }

    // A console of its own, without a window, so that a stop can ask it to end with Ctrl+C;
    // not a process group of its own, which would turn Ctrl+C off for it.
    os::leave_own_console();
    auto created =
        os::create_child(image, *command, input->get(), output->get(), error_pipe->write_end.get(), CREATE_NO_WINDOW);
    // The service's copies of the child's three handles close when this function returns:
    // the child then holds the only write end of its error pipe, and the reader sees the
    // end of the stream once the child has ended.
    if (!created) {
        return created.error();
    }
    HANDLE watched = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), created->process.get(), GetCurrentProcess(), &watched, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        const DWORD error = GetLastError();
        TerminateProcess(created->process.get(), 1);
        WaitForSingleObject(created->process.get(), INFINITE);
        return os::Error{error};
    }
    auto process = std::make_unique<ProgramProcess::State>(
        ProgramProcess::State{std::move(created->process), std::move(created->thread), os::UniqueHandle(watched)});
    return ProgramProcess(std::move(process), std::move(error_pipe->read_end));
}

std::uint64_t ProgramProcess::pid() const noexcept { return GetProcessId(state_->process.get()); }

// The wait runs in the system's thread pool and completes on `executor`; the watch owns a
// handle of its own to the process.
void ProgramProcess::notice_end(const boost::asio::any_io_executor& executor, std::function<void(ProgramEnd)> ended)
{
    auto watch = std::make_shared<boost::asio::windows::object_handle>(executor, state_->watched.release());
    watch->async_wait([watch, ended = std::move(ended)](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        DWORD code = 0;
        GetExitCodeProcess(watch->native_handle(), &code);
        ended(ProgramEnd{ProgramEnd::Cause::exit_code, code});
    });
}

bool ProgramProcess::ask_to_end() const noexcept
{
    return os::send_ctrl_c_to_console_of(GetProcessId(state_->process.get()));
}

bool ProgramProcess::force_end() const noexcept
{
    const HANDLE process = state_->process.get();
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    return TerminateProcess(process, 1) && alive;
}

std::string end_line(ProgramEnd end)
{
    std::string line = "[program] ended with exit code " + std::to_string(end.value);
    // The system's status codes (an access violation is 0xC0000005) are known by their hex.
    if (end.value >= 0x80000000U) {
        std::array<char, 16> hex{};
        std::snprintf(hex.data(), hex.size(), " (0x%08X)", static_cast<unsigned>(end.value));
        line += hex.data();
    }
    return line;
}

}  // namespace tovra::hub
