#include "service/hub/program/console_request_windows.hpp"

#include <mutex>

namespace tovra::hub {
namespace {

// An event may reach the helper on a thread of its own, even after it has left the console
// that sent it; the default handler would end the helper.
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// Attaching to a console replaces the process's standard handles, and leaving it closes
// those: the service's own are put back, or the next program would be handed closed ones.
class StandardHandles {
public:
    StandardHandles() noexcept
        : input_(GetStdHandle(STD_INPUT_HANDLE)),
          output_(GetStdHandle(STD_OUTPUT_HANDLE)),
          error_(GetStdHandle(STD_ERROR_HANDLE))
    {
    }

    void restore() const noexcept
    {
        SetStdHandle(STD_INPUT_HANDLE, input_);
        SetStdHandle(STD_OUTPUT_HANDLE, output_);
        SetStdHandle(STD_ERROR_HANDLE, error_);
    }

private:
    HANDLE input_;
    HANDLE output_;
    HANDLE error_;
};

}  // namespace

void leave_own_console() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] {
        SetConsoleCtrlHandler(ignore_console_event, TRUE);
        const StandardHandles own;
        if (FreeConsole()) {
            own.restore();
        }
    });
}

bool send_ctrl_c_to_console_of(DWORD pid) noexcept
{
    // A process has at most one console: one sender at a time.
    static std::mutex sending;
    const std::lock_guard one_sender(sending);
    const StandardHandles own;
    if (!AttachConsole(pid)) {
        return false;
    }
    // Group 0: every process of that console, this one included, which ignores it.
    const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    own.restore();
    return sent != FALSE;
}

}  // namespace tovra::hub
