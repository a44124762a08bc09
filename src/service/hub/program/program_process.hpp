#pragma once

#include "service/hub/program/program_status.hpp"
#include "service/os/error.hpp"
#include "service/os/owners.hpp"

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
class ProgramProcess {
public:
    // What the system knows the program by, defined in the system's file.
    struct State;

    // Starts the managed program from the file at image, with path as its command name and
    // arg as its one argument. It inherits the service's standard input, standard output,
    // environment and current directory; its standard error is a new pipe, whose reading end
    // the process holds until it is taken. It inherits no other handle of the service's.
    static boost::system::result<ProgramProcess, os::Error> start(const std::filesystem::path& image,
                                                                  std::string_view path, std::string_view arg);

    // The members that take or drop a state are the system's too: only there is it whole.
    ProgramProcess() noexcept;
    ProgramProcess(std::unique_ptr<State> state, os::UniqueFile error_output) noexcept;
    ProgramProcess(ProgramProcess&&) noexcept;
    ProgramProcess& operator=(ProgramProcess&&) noexcept;
    ~ProgramProcess();

    std::uint64_t pid() const noexcept;

    // The reading end of the program's standard error, for its capture.
    os::UniqueFile take_error_output() noexcept { return std::move(error_output_); }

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
    os::UniqueFile error_output_;
};

// The log's entry for an end that the helper did not cause, in the system's own terms:
// "[program] ended with exit code 3", with the system's status codes also in hex on Windows;
// "[program] ended by signal 11 (SIGSEGV)" on POSIX.
std::string end_line(ProgramEnd end);

}  // namespace tovra::hub
