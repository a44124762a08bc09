// The managed demo program: writes to its standard error what its one argument asks for.
//
// The argument is a list of commands separated by ';', each "name" or "name:value".
// When the environment variable TOVRA_DEMO_COMMANDS is set, its value is the list instead,
// and the argument itself is only reported (so that any argument, the empty one too, can
// be sent and looked at). Commands run in order:
//
//   lines:a|b|c   writes each of a, b, c followed by "\n"
//   crlf:a|b      writes each of a, b followed by "\r\n"
//   raw:TEXT      writes TEXT as it is after its escapes: \n \r \t \\ and \xHH (any byte,
//                 invalid UTF-8 too; \x3b is ';')
//   long:N        writes N bytes 'x' and no line feed
//   count:N       writes the lines 1 to N, each number followed by "\n", in one write
//   stamped:N:R   writes N lines "stamp T", R a second (as fast as it can when R is 0 or
//                 missing), T the monotonic clock's nanoseconds since its epoch when the line
//                 is written (std::chrono::steady_clock: CLOCK_MONOTONIC on Linux, which
//                 other processes read too); line i is written i/R seconds after the first
//   stdout:TEXT   writes TEXT (escapes as for raw) and "\n" to standard output instead
//   tag:T         puts "T " before every report line that follows
//   argv          reports "argc=N", then "argv[i]=HEX" for each argument, its UTF-8 bytes in hex
//   cwd           reports "cwd=DIRECTORY"
//   env:NAME      reports "env:NAME=VALUE", or "env:NAME unset"
//   pid           reports "pid=N"
//   handles       reports "handles=A,B,..." : the open descriptors (POSIX) or handle
//                 values (Windows), in decimal
//   sockets       reports "sockets=P,Q,..." : the local ports of the TCP sockets among them
//   write:H:TEXT  writes TEXT to the descriptor (POSIX) or handle value (Windows) H, if this
//                 program holds one by that value
//   sleep:MS      sleeps MS milliseconds
//   hold:MS       starts a process that holds the standard streams open for MS milliseconds,
//                 after this program has ended, and reports "holder pid=N"
//   exit:CODE     ends the program at once with exit code CODE (on Windows up to 4294967295)
//   signal:N      raises signal N with its default action, without a core dump (POSIX)
//   asked:clean:MS  from now on, a request to end (SIGTERM; Ctrl+C on Windows) is handled:
//                 the program reports "asked to end", then "cleaning up" every 100 ms for MS
//                 milliseconds, then "cleaned up", and ends with exit code 0
//   asked:ignore  from now on, a request to end is ignored: the program reports "asked to
//                 end, ignoring it", then "still running" every 100 ms until it is forced
//   again         runs the list again from its first command, until the program is ended
//   #ANYTHING     ignores itself and everything after it, ';' included
//
// Without an exit command the program ends with exit code 0; an unknown command is
// reported as "unknown command: NAME" and ends it with exit code 2.
//
// Example: "tag:A;pid;lines:one|two;raw:three\xff\n;sleep:60000"

#include "demo_os.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace tovra::demo;

struct Command {
    std::string_view name;
    std::string_view value;
};

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        const bool hex_byte =
            kind == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0;
        if (kind == 'n') {
            bytes += '\n';
        } else if (kind == 'r') {
            bytes += '\r';
        } else if (kind == 't') {
            bytes += '\t';
        } else if (hex_byte) {
            bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            bytes += kind;
        }
    }
    return bytes;
}

unsigned long number(std::string_view text) { return std::strtoul(std::string(text).c_str(), nullptr, 10); }

std::string hex(std::string_view bytes)
{
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

void write_each(std::string_view list, std::string_view ending)
{
    for (;;) {
        const auto bar = list.find('|');
        std::string line(list.substr(0, bar));
        line += ending;
        write_standard_error(line);
        if (bar == std::string_view::npos) {
            return;
        }
        list.remove_prefix(bar + 1);
    }
}

// "1\n2\n...N\n" in one piece, so that the reader, not the writer, sets the pace.
std::string numbered_lines(unsigned long count)
{
    std::string lines;
    for (unsigned long n = 1; n <= count; ++n) {
        lines += std::to_string(n);
        lines += '\n';
    }
    return lines;
}

// When line `index` of a paced run is due, after the run's first line.
std::chrono::nanoseconds stamp_offset(std::uint64_t index, std::uint64_t per_second)
{
    constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
    return std::chrono::nanoseconds(per_second == 0 ? 0 : index * NANOSECONDS_PER_SECOND / per_second);
}

std::string stamp_line()
{
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return "stamp " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) + "\n";
}

// Each line waits for its own due time on the clock, not for a fixed interval after the
// line before, so that the rate holds over the run whatever a write takes.
void write_stamped(std::string_view value)
{
    const auto colon = value.find(':');
    const auto count = number(value.substr(0, colon));
    const auto per_second = colon == std::string_view::npos ? 0 : number(value.substr(colon + 1));
    const auto first = std::chrono::steady_clock::now();
    for (std::uint64_t index = 0; index < count; ++index) {
        std::this_thread::sleep_until(first + stamp_offset(index, per_second));
        write_standard_error(stamp_line());
    }
}

constexpr unsigned HEARTBEAT_MS = 100;

// What a request to end does, set by the "asked" command; read by the thread that the
// request starts.
struct AskedToEnd {
    std::string tag;
    bool cleans_up = false;
    unsigned cleaning_ms = 0;
};
AskedToEnd asked_to_end;

void report_tagged(const std::string& line) { write_standard_error(asked_to_end.tag + line + "\n"); }

void respond_to_request()
{
    if (!asked_to_end.cleans_up) {
        report_tagged("asked to end, ignoring it");
        for (;;) {
            sleep_milliseconds(HEARTBEAT_MS);
            report_tagged("still running");
        }
    }
    report_tagged("asked to end");
    for (unsigned spent = 0; spent < asked_to_end.cleaning_ms; spent += HEARTBEAT_MS) {
        sleep_milliseconds(HEARTBEAT_MS);
        report_tagged("cleaning up");
    }
    report_tagged("cleaned up");
    std::_Exit(0);
}

class Demo {
public:
    // Returns the exit code when the command ends the program.
    std::optional<int> run(const Command& command)
    {
        const auto& [name, value] = command;
        if (name == "exit") {
            return static_cast<int>(std::strtoul(std::string(value).c_str(), nullptr, 10));
        }
        if (name == "lines") {
            write_each(value, "\n");
        } else if (name == "crlf") {
            write_each(value, "\r\n");
        } else if (name == "raw") {
            write_standard_error(unescape(value));
        } else if (name == "long") {
            write_standard_error(std::string(number(value), 'x'));
        } else if (name == "count") {
            write_standard_error(numbered_lines(number(value)));
        } else if (name == "stamped") {
            write_stamped(value);
        } else if (name == "stdout") {
            write_standard_output(unescape(value) + "\n");
        } else if (name == "tag") {
            tag_ = std::string(value) + " ";
        } else if (name == "argv") {
            report_arguments();
        } else if (name == "cwd") {
            report("cwd=" + current_directory());
        } else if (name == "env") {
            report_variable(std::string(value));
        } else if (name == "pid") {
            report("pid=" + std::to_string(process_id()));
        } else if (name == "handles") {
            report_list("handles=", open_handles());
        } else if (name == "write") {
            const auto colon = value.find(':');
            write_to_handle(number(value.substr(0, colon)),
                            colon == std::string_view::npos ? "" : value.substr(colon + 1));
        } else if (name == "sockets") {
            report_list("sockets=", socket_ports());
        } else if (name == "signal") {
            end_by_signal(static_cast<int>(number(value)));
        } else if (name == "asked") {
            const bool cleans_up = value.starts_with("clean:");
            asked_to_end = {tag_, cleans_up, cleans_up ? static_cast<unsigned>(number(value.substr(6))) : 0};
            on_request_to_end(respond_to_request);
        } else if (name == "hold") {
            report("holder pid=" + std::to_string(start_stream_holder(static_cast<unsigned>(number(value)))));
        } else if (name == "sleep") {
            sleep_milliseconds(static_cast<unsigned>(number(value)));
        } else {
            write_standard_error("unknown command: " + std::string(name) + "\n");
            return 2;
        }
        return std::nullopt;
    }

private:
    void report(const std::string& line) { write_standard_error(tag_ + line + "\n"); }

    void report_arguments()
    {
        const auto list = arguments();
        report("argc=" + std::to_string(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            report("argv[" + std::to_string(i) + "]=" + hex(list[i]));
        }
    }

    void report_variable(const std::string& name)
    {
        const auto value = environment_variable(name);
        report(value ? "env:" + name + "=" + *value : "env:" + name + " unset");
    }

    template <class Values>
    void report_list(std::string line, const Values& values)
    {
        for (const auto value : values) {
            if (line.back() != '=') {
                line += ',';
            }
            line += std::to_string(value);
        }
        report(line);
    }

    std::string tag_;
};

}  // namespace

int main()
{
    const auto list = arguments();
    const auto commands_variable = environment_variable("TOVRA_DEMO_COMMANDS");
    const std::string commands = commands_variable ? *commands_variable : list.size() > 1 ? list[1] : "";
    std::string_view rest(commands);
    Demo demo;
    while (!rest.empty()) {
        if (rest.front() == '#') {
            break;
        }
        const auto separator = rest.find(';');
        const auto text = rest.substr(0, separator);
        rest.remove_prefix(separator == std::string_view::npos ? rest.size() : separator + 1);
        if (text.empty()) {
            continue;
        }
        const auto colon = text.find(':');
        const Command command{text.substr(0, colon),
                              colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1)};
        if (command.name == "again") {
            rest = commands;
            continue;
        }
        if (const auto exit_code = demo.run(command)) {
            return *exit_code;
        }
    }
    return 0;
}
