// Stands in for PowerShell in the metric adjuster's tests. It records the arguments it
// received and answers as the environment variable TOVRA_STANDIN_MODE says:
//   adapter          two adapter lines on standard output, exit code 0
//   adapter-after-3  "no wintun adapter yet" and exit code 1 for its first three runs, then as adapter
//   never            "no wintun adapter yet" and exit code 1, and an error line between white
//                    space on standard error
//   garbled          invalid UTF-8 between white space on standard output, exit code 0
//   crash            two adapter lines on standard output, then ends as a crash does: by a
//                    signal (POSIX) or with an exception code as its exit code (Windows)
//   (unset)          nothing, exit code 0
// Each run writes its arguments, each followed by a NUL byte, to the file run-N in the
// directory that TOVRA_STANDIN_RECORD names, N counting the runs from 1.

#include "abnormal_end.hpp"
#include "demo_os.hpp"

#include <filesystem>
#include <fstream>

namespace {

using namespace tovra::demo;

constexpr std::string_view ADAPTERS =
    "\r\nmetric=1 set on Wintun A (ifIndex=7)\r\nmetric=1 set on Wintun B (ifIndex=9)\r\n";
constexpr std::string_view NO_ADAPTER = "no wintun adapter yet\r\n";

int record_run()
{
    const auto directory = environment_variable("TOVRA_STANDIN_RECORD");
    if (!directory) {
        return 1;
    }
    int run = 1;
    while (std::filesystem::exists(std::filesystem::path(*directory) / ("run-" + std::to_string(run)))) {
        ++run;
    }
    std::ofstream file(std::filesystem::path(*directory) / ("run-" + std::to_string(run)), std::ios::binary);
    const auto list = arguments();
    for (std::size_t i = 1; i < list.size(); ++i) {
        file << list[i];
        file.put('\0');
    }
    return run;
}

int answer_no_adapter()
{
    write_standard_output(NO_ADAPTER);
    return 1;
}

int answer_adapters()
{
    write_standard_output(ADAPTERS);
    return 0;
}

}  // namespace

int main()
{
    const int run = record_run();
    const auto mode = environment_variable("TOVRA_STANDIN_MODE").value_or("");
    if (mode == "adapter") {
        return answer_adapters();
    }
    if (mode == "adapter-after-3") {
        return run <= 3 ? answer_no_adapter() : answer_adapters();
    }
    if (mode == "never") {
        write_standard_error(" \r\nGet-NetAdapter: access denied\t\r\n");
        return answer_no_adapter();
    }
    if (mode == "garbled") {
        write_standard_output(" \t\xFF ok \xE2\x82 \r\n");
        return 0;
    }
    if (mode == "crash") {
        answer_adapters();
        tovra::test::end_abnormally();
    }
    return 0;
}
