#pragma once

#include "service/os/error.hpp"
#include "service/os/owners.hpp"
#include "service/os/pipe_reader.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/result.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovra::os {

// All that a hidden program wrote to its standard output and standard error, and its exit
// code (on POSIX 128 + the signal for a program that a signal ended: never a success).
struct ProgramOutput {
    std::string standard_output;
    std::string standard_error;
    std::uint32_t exit_code;
};

// A program created without a window, with the null device as its standard input and a pipe
// for each of its standard output and standard error. It inherits no handle of the service's
// but these three.
class HiddenProgram {
public:
    // What the system knows the program by, defined in the system's file.
    struct Process;

    // Creates the program. Blocks its thread while the system creates it: never on an event
    // loop.
    static boost::system::result<HiddenProgram, Error> start(const std::filesystem::path& program,
                                                             std::span<const std::string_view> arguments);

    // The members that take or drop a process are the system's too: only there is it whole.
    HiddenProgram(std::unique_ptr<Process> process, UniqueFile output, UniqueFile error) noexcept;
    HiddenProgram(HiddenProgram&&) noexcept;
    HiddenProgram& operator=(HiddenProgram&&) noexcept;
    ~HiddenProgram();

private:
    friend class OutputCollection;

    std::unique_ptr<Process> process_;
    UniqueFile output_;
    UniqueFile error_;
};

// What a hidden program writes until both its outputs end, and how it ended, collected on an
// executor that runs one handler at a time, with no thread of its own.
class OutputCollection : public std::enable_shared_from_this<OutputCollection> {
public:
    using Collected = std::function<void(boost::system::result<ProgramOutput, Error>)>;

    // Reads both outputs, each as its bytes come so that a program that fills one while the
    // other is read cannot stall, and waits for the program's end, on `executor`; calls
    // `collected` there once all three are over, with the system's error if the wait failed. A
    // read error ends that output: what was read so far is all it wrote.
    static std::shared_ptr<OutputCollection> start(const boost::asio::any_io_executor& executor, HiddenProgram program,
                                                   Collected collected);

    OutputCollection(const OutputCollection&) = delete;
    OutputCollection& operator=(const OutputCollection&) = delete;
    ~OutputCollection();

    // From now on `collected` is not called; the reads and the wait under way complete at
    // once, before their handles close. On the executor. The program runs on.
    void cancel() noexcept;

private:
    // The system's wait for the program's end, defined in the system's file.
    struct EndWatch;
    static constexpr std::size_t READ_SIZE = 4096;

    struct Output {
        explicit Output(PipeReader pipe) : reader(std::move(pipe)) {}

        PipeReader reader;
        std::string bytes;
        std::array<char, READ_SIZE> buffer{};
        bool open = true;
    };

    // The system's part: the wait for the end takes over the process, and `ended` gets its
    // exit code once it has ended.
    OutputCollection(const boost::asio::any_io_executor& executor, HiddenProgram program, Collected collected);
    void wait_for_end();
    void cancel_end_wait() noexcept;

    void read(Output& output);
    void ended(boost::system::result<std::uint32_t, Error> exit_code);
    void finish_when_over();

    Output output_;
    Output error_;
    std::unique_ptr<EndWatch> end_watch_;
    std::optional<boost::system::result<std::uint32_t, Error>> exit_code_;
    Collected collected_;
};

}  // namespace tovra::os
