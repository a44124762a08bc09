#include "service/os/hidden_program.hpp"
#include "service/os/child_pipe.hpp"
#include "service/os/child_process_windows.hpp"
#include "service/os/command_line.hpp"
#include "service/os/unique_handle_windows.hpp"
#include "service/text/wide_text_windows.hpp"

#include <boost/asio/windows/object_handle.hpp>

#include <windows.h>

namespace tovra::os {

struct HiddenProgram::Process {
    UniqueHandle process;
};

struct OutputCollection::EndWatch {
    boost::asio::windows::object_handle process;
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
          EndWatch{boost::asio::windows::object_handle(executor, program.process_->process.release())})),
      collected_(std::move(collected))
{
}
OutputCollection::~OutputCollection() = default;

namespace {

boost::system::result<UniqueFileHandle, Error> inheritable_null_device()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueFileHandle device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = GetLastError();
    if (!device) {
        return Error{error};
    }
    return device;
}

boost::system::result<std::uint32_t, Error> exit_code_of(HANDLE process)
{
    DWORD exit_code = 0;
    const BOOL read = GetExitCodeProcess(process, &exit_code);
    const DWORD error = GetLastError();
    if (!read) {
        return Error{error};
    }
    return boost::system::result<std::uint32_t, Error>(boost::system::in_place_value, exit_code);
}

}  // namespace

boost::system::result<HiddenProgram, Error> HiddenProgram::start(const std::filesystem::path& program,
                                                                 std::span<const std::string_view> arguments)
{
    const auto program_text = text::to_utf8(program.native());
    if (!program_text) {
        return Error{ERROR_NO_UNICODE_TRANSLATION};
    }
    auto command = text::to_wide(command_line(*program_text, arguments));
    if (!command) {
        return Error{ERROR_NO_UNICODE_TRANSLATION};
    }

    auto input = inheritable_null_device();
    if (!input) {
        return input.error();
    }
    auto output = create_child_pipe();
    if (!output) {
        return output.error();
    }
    auto error = create_child_pipe();
    if (!error) {
        return error.error();
    }

    auto created = create_child(program, *command, input->get(), output->write_end.get(), error->write_end.get(),
                                CREATE_NO_WINDOW);
    // The service's copies of the child's ends close on return, so that each pipe ends
    // when the program has ended.
    if (!created) {
        return created.error();
    }
    return HiddenProgram(std::make_unique<Process>(Process{std::move(created->process)}), std::move(output->read_end),
                         std::move(error->read_end));
}

// The wait runs in the system's thread pool and completes on the executor.
void OutputCollection::wait_for_end()
{
    end_watch_->process.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error) {
            self->ended(Error{static_cast<std::uint32_t>(error.value())});
            return;
        }
        self->ended(exit_code_of(self->end_watch_->process.native_handle()));
    });
}

void OutputCollection::cancel_end_wait() noexcept
{
    boost::system::error_code ignored;
    end_watch_->process.cancel(ignored);
}

}  // namespace tovra::os
