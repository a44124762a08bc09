#include "service/os/child_process_windows.hpp"
#include "service/os/unique_resource.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace tovra::os {
namespace {

// Held while the service is attached to a console and while it creates a child: a console
// event sent meanwhile reaches the service as well as the program, and under Wine one that
// interrupts a thread creating a process loses that process or hangs the thread.
std::mutex console_or_creation;

// Under Wine, a new process now and then ends before its start is complete, before any of its
// program's code has run, and its creation fails with ERROR_INTERNAL_ERROR: Wine must map a page
// of its own at a fixed address (0x7ffe0000) as it starts, and without Wine's preloader (Debian
// ships none) the kernel's random placement of the new process's first heap covers that page
// about once in 8,000 starts. The placement is drawn anew for each process, so the process is
// created again: with three tries, fewer than one start in 10^11 fails this way.
constexpr int CREATION_ATTEMPTS = 3;

// An initialised attribute list, in storage of its own.
struct AttributeListTraits {
    using type = LPPROC_THREAD_ATTRIBUTE_LIST;
    static type invalid() noexcept { return nullptr; }
    static void close(type list) noexcept
    {
        DeleteProcThreadAttributeList(list);
        ::operator delete(list);
    }
};
using UniqueAttributeList = UniqueResource<AttributeListTraits>;

// An event may reach the service on a thread of its own, even after it has left the console
// that sent it; the default handler would end the service.
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// Attaching to a console replaces the process's standard handles, and leaving it closes
// those: the service's own are put back, or the next child would be handed closed ones.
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

// The child's standard handles, each once and none null: Windows refuses a list with either.
std::vector<HANDLE> handles_to_inherit(std::array<HANDLE, 3> standard)
{
    std::vector<HANDLE> handles;
    for (const HANDLE handle : standard) {
        const bool none = handle == nullptr || handle == INVALID_HANDLE_VALUE;
        if (!none && std::find(handles.begin(), handles.end(), handle) == handles.end()) {
            handles.push_back(handle);
        }
    }
    return handles;
}

// A list whose one attribute names the handles the child inherits, and no other. It points
// into `handles`, which must outlive it.
boost::system::result<UniqueAttributeList, Error> inherit_only(std::vector<HANDLE>& handles)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* storage = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size));
    if (!InitializeProcThreadAttributeList(storage, 1, 0, &size)) {
        const DWORD error = GetLastError();
        ::operator delete(storage);
        return Error{error};
    }
    UniqueAttributeList list(storage);
    if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return Error{GetLastError()};
    }
    return list;
}

// One CreateProcessW. It may write into the command line it is given: each call gets a copy.
boost::system::result<CreatedChild, Error> create_process(const std::filesystem::path& image,
                                                          const std::wstring& command, STARTUPINFOEXW& startup,
                                                          DWORD flags)
{
    std::wstring writable = command;
    PROCESS_INFORMATION created{};
    const BOOL started = CreateProcessW(image.c_str(), writable.data(), nullptr, nullptr,
                                        startup.lpAttributeList != nullptr ? TRUE : FALSE,
                                        flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &startup.StartupInfo, &created);
    const DWORD start_error = GetLastError();
    if (!started) {
        return Error{start_error};
    }
    return CreatedChild{UniqueHandle(created.hProcess), UniqueHandle(created.hThread)};
}

// The failure of a creation whose process ended before its start was complete, none of its
// program's code run (see CREATION_ATTEMPTS).
bool ended_before_its_start(const boost::system::result<CreatedChild, Error>& created)
{
    return !created && created.error().code == ERROR_INTERNAL_ERROR;
}

}  // namespace

boost::system::result<CreatedChild, Error> create_child(const std::filesystem::path& image, std::wstring& command,
                                                        HANDLE input, HANDLE output, HANDLE error, DWORD flags)
{
    // Inheritance is on only for the handles listed: the child gets exactly these, whatever
    // else of the service's is inheritable at the moment.
    auto inherited = handles_to_inherit({input, output, error});
    UniqueAttributeList list;
    if (!inherited.empty()) {
        auto made = inherit_only(inherited);
        if (!made) {
            return made.error();
        }
        list = std::move(*made);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = list.get();
    const std::lock_guard alone(console_or_creation);
    auto created = create_process(image, command, startup, flags);
    for (int attempt = 1; attempt < CREATION_ATTEMPTS && ended_before_its_start(created); ++attempt) {
        created = create_process(image, command, startup, flags);
    }
    return created;
}

void leave_own_console() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::lock_guard alone(console_or_creation);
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
    const std::lock_guard alone(console_or_creation);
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

}  // namespace tovra::os
