#pragma once

#include "service/os/error.hpp"
#include "service/hub/program/pipe_reader.hpp"

#include <boost/system/result.hpp>

#include <filesystem>
#include <memory>
#include <string_view>

namespace tovra::hub {

// A created managed program: its process (and on Windows its primary thread). The program
// runs on when its owner goes; only terminate_and_wait ends it.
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

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Ends the program (exit code 1 on Windows) and waits for its end, however long it
    // takes. Failures are ignored: the program may well have ended already.
    void terminate_and_wait() const noexcept;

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
// is returned. The caller holds the process-creation lock.
boost::system::result<ManagedProcess, os::Error> create_managed_process(const std::filesystem::path& image,
                                                                        std::string_view path, std::string_view arg);

}  // namespace tovra::hub
