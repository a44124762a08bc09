#include "service/hub/program/managed_process.hpp"
#include "service/os/child_process_windows.hpp"
#include "service/os/command_line.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/unique_handle_windows.hpp"
#include "service/text/wide_text_windows.hpp"

#include <windows.h>

#include <array>
#include <memory>

namespace tovra::hub {

struct ChildProcess::State {
    os::UniqueHandle process;
    os::UniqueHandle thread;
};

ChildProcess::ChildProcess() noexcept = default;
ChildProcess::ChildProcess(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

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

boost::system::result<ManagedProcess, os::Error> create_managed_process(const std::filesystem::path& image,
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

    auto created = os::create_child(image, *command, input->get(), output->get(), error_pipe->write_end.get(), 0);
    // The service's copies of the child's three handles close when this function returns:
    // the child then holds the only write end of its error pipe, and the reader sees the
    // end of the stream once the child has ended.
    if (!created) {
        return created.error();
    }
    auto process = std::make_unique<ChildProcess::State>(
        ChildProcess::State{std::move(created->process), std::move(created->thread)});
    return ManagedProcess{ChildProcess(std::move(process)), std::move(error_pipe->read_end)};
}

void ChildProcess::terminate_and_wait() const noexcept
{
    const HANDLE handle = state_->process.get();
    TerminateProcess(handle, 1);
    WaitForSingleObject(handle, INFINITE);
}

}  // namespace tovra::hub
