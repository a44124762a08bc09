// A child for the console and start tests. "ignore-console-events:NAME": handles every console
// event by ignoring it, then sets the event NAME, and runs until it is ended. "exit:N": ends at
// once with exit code N, whatever arguments follow (the start test gives one that only its
// preloaded library reads).
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

}  // namespace

int main(int argc, char** argv)
{
    constexpr char IGNORING[] = "ignore-console-events:";
    if (argc == 2 && std::strncmp(argv[1], IGNORING, sizeof(IGNORING) - 1) == 0) {
        SetConsoleCtrlHandler(ignore_console_event, TRUE);
        const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1] + sizeof(IGNORING) - 1);
        if (ready == nullptr || !SetEvent(ready)) {
            return 101;
        }
        Sleep(INFINITE);
    }
    if (argc >= 2 && std::strncmp(argv[1], "exit:", 5) == 0) {
        return std::atoi(argv[1] + 5);
    }
    return 100;
}
