#pragma once

#include "service/hub/program/pipe_reader.hpp"
#include "service/hub/program/program_status.hpp"
#include "service/os/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace tovra::hub {

// A created managed program. The program runs on when its owner goes; only a request to
// end, a forced end or the program itself ends it.
class ChildProcess {
public:
    // What the system knows the program by, defined in the system's file.
    struct State;

    // The members that take or drop a state are the system's too: only there is it whole.
    ChildProcess() noexcept;
    explicit ChildProcess(std::unique_ptr<State> state) noexcept;
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    std::uint64_t pid() const noexcept;

    // Once the program has ended, reads how it ended (on POSIX this reaps it) and calls
    // `ended` with that on `executor`. Called once; holds no thread while it waits.
    void notice_end(const boost::asio::any_io_executor& executor, std::function<void(ProgramEnd)> ended);

    // Asks the program to end as the system lets a program clean up first: SIGTERM on POSIX,
    // Ctrl+C to its console on Windows. False when it cannot be asked (on Windows a program
    // without a console); the caller then ends it by force at once.
    bool ask_to_end() const noexcept;

    // Ends the program at once (SIGKILL; TerminateProcess with exit code 1). True when that
    // hit a program still alive; false when it had ended already.
    bool force_end() const noexcept;

private:
    std::unique_ptr<State> state_;
};

struct ManagedProcess {
    ChildProcess process;
    PipeReader error_output;
};

// Creates the managed program from the file at image, with path as its command name and
// arg as its one argument. It inherits the service's standard input, standard output,
// environment and current directory; its standard error is a new pipe whose reading end
// is returned. It inherits no other handle of the service's.
boost::system::result<ManagedProcess, os::Error> create_managed_process(const std::filesystem::path& image,
                                                                        std::string_view path, std::string_view arg);

}  // namespace tovra::hub
