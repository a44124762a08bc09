// A child whose first start cannot be completed, as now and then under Wine a new process's
// start cannot: the creation tries again and the child runs. Under Wine, the library the test run
// preloads into every process (taken_shared_data_page.c) takes, for the first try only, the page
// that Wine maps as a process starts, as the kernel's placement of a new process's heap sometimes
// does.
#include "service/os/child_process_windows.hpp"
#include "service/os/command_line.hpp"
#include "service/text/wide_text_windows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tovra::os {
namespace {

constexpr DWORD PATIENCE_MS = 30000;

bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(ChildStart, AChildWhoseFirstStartCannotBeCompletedIsCreatedAgainAndRuns)
{
    if (!under_wine()) {
        GTEST_SKIP() << "the page is taken only under Wine, by a library preloaded into Linux processes";
    }
    // The file that asks the library to take the page: Linux's name for it, and Wine's.
    const std::string flag =
        std::string(TOVRA_OS_TEST_DIRECTORY) + "/take-shared-data-page-" + std::to_string(GetCurrentProcessId());
    const std::filesystem::path flag_file("Z:" + flag);
    std::ofstream(flag_file) << "once\n";
    ASSERT_TRUE(std::filesystem::exists(flag_file));

    const std::string take_page = "take-shared-data-page-once:" + flag;
    const std::array<std::string_view, 2> arguments{"exit:7", take_page};
    auto command = text::to_wide(command_line(TOVRA_CONSOLE_CHILD, arguments)).value();
    auto created = create_child(TOVRA_CONSOLE_CHILD, command, nullptr, nullptr, nullptr, CREATE_NO_WINDOW);
    ASSERT_TRUE(created) << error_text(created.error().code);
    EXPECT_FALSE(std::filesystem::exists(flag_file)) << "no try found the page taken: the library was not preloaded";

    ASSERT_EQ(WaitForSingleObject(created->process.get(), PATIENCE_MS), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(created->process.get(), &code));
    EXPECT_EQ(code, 7U);
}

}  // namespace
}  // namespace tovra::os
