// A child's console, asked to end while other children are created: real children, natively
// and under Wine.
#include "service/os/child_process_windows.hpp"
#include "service/os/command_line.hpp"
#include "service/text/wide_text_windows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace tovra::os {
namespace {

constexpr DWORD PATIENCE_MS = 30000;

// A child that runs until the test ends it.
struct EndedAtExit {
    CreatedChild child;
    ~EndedAtExit()
    {
        if (child.process) {
            TerminateProcess(child.process.get(), 0);
        }
    }
};

CreatedChild create_console_child(std::string_view argument)
{
    const std::array<std::string_view, 1> arguments{argument};
    auto command = text::to_wide(command_line(TOVRA_CONSOLE_CHILD, arguments)).value();
    auto created = create_child(TOVRA_CONSOLE_CHILD, command, nullptr, nullptr, nullptr, CREATE_NO_WINDOW);
    EXPECT_TRUE(created) << (created ? "" : error_text(created.error().code));
    return created ? std::move(*created) : CreatedChild{};
}

// Ctrl+C sent to a child's console reaches the sender too, here a process whose busiest thread
// creates children, as the service's threads may while a stop asks a program. Every child
// created meanwhile runs and ends as it should.
TEST(ChildConsole, ChildrenCreatedWhileAnotherChildIsAskedToEndEachRunToTheirEnd)
{
    leave_own_console();
    // Asked before its handler is in place, the child would end as Ctrl+C ends a program.
    const std::string ready_name = "Local\\tovra-console-child-ready-" + std::to_string(GetCurrentProcessId());
    const UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str()));
    ASSERT_TRUE(ready);
    const EndedAtExit asked{create_console_child("ignore-console-events:" + ready_name)};
    ASSERT_TRUE(asked.child.process);
    ASSERT_EQ(WaitForSingleObject(ready.get(), PATIENCE_MS), WAIT_OBJECT_0);
    const DWORD asked_id = GetProcessId(asked.child.process.get());

    std::atomic<int> sent{0};
    std::jthread asker([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            if (send_ctrl_c_to_console_of(asked_id)) {
                ++sent;
            }
            Sleep(1);
        }
    });
    // From the first event sent on, every creation below happens among further events.
    const ULONGLONG deadline = GetTickCount64() + PATIENCE_MS;
    while (sent == 0 && GetTickCount64() < deadline) {
        Sleep(1);
    }
    ASSERT_GT(sent.load(), 0) << "no Ctrl+C reached the child's console";

    for (DWORD expected = 1; expected <= 20; ++expected) {
        const auto child = create_console_child("exit:" + std::to_string(expected));
        ASSERT_TRUE(child.process);
        ASSERT_EQ(WaitForSingleObject(child.process.get(), PATIENCE_MS), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(child.process.get(), &code);
        EXPECT_EQ(code, expected);
    }
    asker.request_stop();
    asker.join();

    EXPECT_GT(sent.load(), 1);
    // The asked child ignored every event: the events went to a console that lived throughout.
    EXPECT_EQ(WaitForSingleObject(asked.child.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace tovra::os
