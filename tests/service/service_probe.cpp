// A small service client for the end-to-end and installer tests: Wine's sc knows only
// create, start, stop and delete, so status and configuration queries, controls, start
// arguments, the process checks and a file's version resource go through the Windows API
// from here. Prints one line of key=value pairs per command (texts that may hold spaces
// come last, one to a line, as key=value); exit code 0 when the command's calls succeeded,
// 1 otherwise.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns one handle and closes it once. The closing function and the value that means "none" are
// template arguments, so an object stores nothing but the handle.
template <typename Handle, BOOL(WINAPI* CLOSE)(Handle), Handle INVALID>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // The source is left empty, so only the new owner closes the handle.
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        // The source is emptied before the old handle is closed, so assigning an object to itself
        // keeps its handle open.
        reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    // Gives the handle up without closing it; closing becomes the caller's task.
    Handle release()
    {
        Handle handle = handle_;
        handle_ = INVALID;
        return handle;
    }
    // Closes what is held before taking the new handle, so it must not be given the handle it
    // already holds.
    void reset(Handle handle = INVALID)
    {
        if (handle_ != INVALID) {
            CLOSE(handle_);
        }
        handle_ = handle;
    }
    // Compares with INVALID alone. A KernelHandle holding INVALID_HANDLE_VALUE therefore counts as
    // set, which processes_named has to allow for.
    explicit operator bool() const { return handle_ != INVALID; }

private:
    Handle handle_ = INVALID;
};

using ServiceHandle = UniqueHandle<SC_HANDLE, CloseServiceHandle, nullptr>;
using KernelHandle = UniqueHandle<HANDLE, CloseHandle, nullptr>;

// Prints the failed call with its error and returns the exit code for main. Callers read
// GetLastError right after the call in question, because later calls, such as closing a handle,
// may overwrite it.
int fail(const char* call, DWORD error)
{
    std::printf("call=%s error=%lu\n", call, error);
    return 1;
}

// The result of open_service. Success shows in `service` alone, since `error` is filled in after a
// good call too. Members are destroyed in reverse order, so the service handle closes before the
// manager's.
struct OpenedService {
    ServiceHandle manager;
    ServiceHandle service;
    DWORD error = 0;
    const char* call = "";
};

// `access` is asked of the service only; the manager is opened with no more than the right to
// connect. On failure `call` names the step that failed, and `service` is empty.
OpenedService open_service(const wchar_t* name, DWORD access)
{
    OpenedService opened;
    opened.manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    opened.error = GetLastError();
    if (!opened.manager) {
        opened.call = "OpenSCManagerW";
        return opened;
    }
    opened.service.reset(OpenServiceW(opened.manager.get(), name, access));
    opened.error = GetLastError();
    if (!opened.service) {
        opened.call = "OpenServiceW";
    }
    return opened;
}

// Prints the raw numbers of the Windows API, so a running service shows state=4, and one without a
// process shows pid=0.
int print_status(const wchar_t* name)
{
    const auto opened = open_service(name, SERVICE_QUERY_STATUS);
    if (!opened.service) {
        return fail(opened.call, opened.error);
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const BOOL queried = QueryServiceStatusEx(opened.service.get(), SC_STATUS_PROCESS_INFO,
                                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    const DWORD error = GetLastError();
    if (!queried) {
        return fail("QueryServiceStatusEx", error);
    }
    std::printf("type=%lu state=%lu controls=%lu exit=%lu specific=%lu checkpoint=%lu wait_hint=%lu pid=%lu\n",
                status.dwServiceType, status.dwCurrentState, status.dwControlsAccepted, status.dwWin32ExitCode,
                status.dwServiceSpecificExitCode, status.dwCheckPoint, status.dwWaitHint, status.dwProcessId);
    return 0;
}

// `argc` and `argv` cover only what follows the service name: "start NAME a b" arrives here with
// argc 2.
int start_with_arguments(const wchar_t* name, int argc, wchar_t** argv)
{
    const auto opened = open_service(name, SERVICE_START);
    if (!opened.service) {
        return fail(opened.call, opened.error);
    }
    std::vector<const wchar_t*> arguments(argv, argv + argc);
    // data() of an empty vector need not be null, so null is passed explicitly when there are no
    // arguments.
    const BOOL started = StartServiceW(opened.service.get(), static_cast<DWORD>(arguments.size()),
                                       arguments.empty() ? nullptr : arguments.data());
    const DWORD error = GetLastError();
    if (!started) {
        return fail("StartServiceW", error);
    }
    std::printf("started=1\n");
    return 0;
}

// Different controls need different access rights, and the code comes from the command line, so
// the service is opened with all of them.
int send_control(const wchar_t* name, DWORD control)
{
    const auto opened = open_service(name, SERVICE_ALL_ACCESS);
    if (!opened.service) {
        return fail(opened.call, opened.error);
    }
    SERVICE_STATUS status{};
    const BOOL sent = ControlService(opened.service.get(), control, &status);
    const DWORD error = GetLastError();
    if (!sent) {
        return fail("ControlService", error);
    }
    // The state is the one returned with the control's answer; a service that is still stopping
    // may show 3, STOP_PENDING, rather than 1, STOPPED.
    std::printf("sent=1 state=%lu\n", status.dwCurrentState);
    return 0;
}

// A null text, such as a description that was never set, prints as an empty value, so the key
// still gets its line.
void print_text(const char* key, const wchar_t* text) { std::printf("%s=%ls\n", key, text == nullptr ? L"" : text); }

// The configuration as the installer left it: type, start type, error control, account,
// binary path, display name and description.
int print_config(const wchar_t* name)
{
    const auto opened = open_service(name, SERVICE_QUERY_CONFIG);
    if (!opened.service) {
        return fail(opened.call, opened.error);
    }
    DWORD needed = 0;
    // Expected to fail: with no buffer, the call only stores the size needed. The result is not
    // checked, because the second call reports a real failure.
    QueryServiceConfigW(opened.service.get(), nullptr, 0, &needed);
    std::vector<BYTE> config_buffer(needed);
    // The texts are pointers into the same buffer, so config_buffer must live until the last of
    // them is printed. The same holds for the description below.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config_buffer.data());
    const BOOL queried = QueryServiceConfigW(opened.service.get(), config, needed, &needed);
    DWORD error = GetLastError();
    if (!queried) {
        return fail("QueryServiceConfigW", error);
    }
    // The description is not part of QUERY_SERVICE_CONFIGW and takes a query of its own, again
    // first for the size.
    QueryServiceConfig2W(opened.service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<BYTE> description_buffer(needed);
    auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(description_buffer.data());
    const BOOL described = QueryServiceConfig2W(opened.service.get(), SERVICE_CONFIG_DESCRIPTION,
                                                description_buffer.data(), needed, &needed);
    error = GetLastError();
    if (!described) {
        return fail("QueryServiceConfig2W", error);
    }
    std::printf("type=%lu start=%lu error_control=%lu\n", config->dwServiceType, config->dwStartType,
                config->dwErrorControl);
    print_text("account", config->lpServiceStartName);
    print_text("binary", config->lpBinaryPathName);
    print_text("display_name", config->lpDisplayName);
    print_text("description", description->lpDescription);
    return 0;
}

// The version resource of a file: its fixed file version and the U.S. English texts.
int print_version(const wchar_t* file)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    DWORD error = GetLastError();
    if (size == 0) {
        return fail("GetFileVersionInfoSizeW", error);
    }
    std::vector<BYTE> info(size);
    const BOOL read = GetFileVersionInfoW(file, 0, size, info.data());
    error = GetLastError();
    if (!read) {
        return fail("GetFileVersionInfoW", error);
    }
    // VerQueryValueW points this into `info` rather than copying, so nothing is freed here and
    // `info` must outlive it.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) || fixed == nullptr) {
        return fail("VerQueryValueW", GetLastError());
    }
    // Each DWORD packs two 16-bit parts, the high one first: 0x00010002 and 0x00030004 print as
    // 1.2.3.4.
    std::printf("file_version=%d.%d.%d.%d\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"ProductName", L"ProductVersion"}) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        wchar_t* text = nullptr;
        UINT length = 0;
        // A text the resource does not hold is skipped without a line and without failing the
        // command.
        if (VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length)) {
            std::printf("%ls=%ls\n", key, text);
        }
    }
    return 0;
}

// Bounds both the wait for a process to end and the wait for the SCM to name one.
constexpr DWORD PROCESS_END_TIMEOUT_MS = 30000;

// The service's process, opened while the SCM still holds it: the process object, and with
// it the exit code, outlives the process for as long as a handle to it is open.
KernelHandle open_service_process(SC_HANDLE service, DWORD& error, const char*& call)
{
    // A stopped service has process id 0, which OpenProcess refuses, so the caller then gets an
    // empty handle and that call's error.
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const BOOL queried =
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    error = GetLastError();
    // Set before the result is tested, so that on an early return `call` and `error` belong to the
    // same step.
    call = "QueryServiceStatusEx";
    if (!queried) {
        return KernelHandle();
    }
    // SYNCHRONIZE allows the wait for the end, and the query right allows reading the exit code
    // afterwards.
    KernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
    error = GetLastError();
    call = "OpenProcess";
    return process;
}

// Waits for the process before asking for its code, since a running process would give
// STILL_ACTIVE. `control_error` is only passed through to the output.
int print_exit_code(HANDLE process, DWORD control_error)
{
    const DWORD waited = WaitForSingleObject(process, PROCESS_END_TIMEOUT_MS);
    DWORD error = GetLastError();
    if (waited != WAIT_OBJECT_0) {
        // A timeout does not set the last error, so the wait's own result is reported in its
        // place.
        return fail("WaitForSingleObject", waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : error);
    }
    DWORD exit_code = 0;
    const BOOL read = GetExitCodeProcess(process, &exit_code);
    error = GetLastError();
    if (!read) {
        return fail("GetExitCodeProcess", error);
    }
    std::printf("control_error=%lu exit_code=%lu\n", control_error, exit_code);
    return 0;
}

// Sends STOP and waits for the end of the service's process, whose exit code it prints.
int stop_and_wait(const wchar_t* name)
{
    const auto opened = open_service(name, SERVICE_ALL_ACCESS);
    if (!opened.service) {
        return fail(opened.call, opened.error);
    }
    DWORD error = 0;
    const char* call = "";
    // Must come before STOP is sent: once the service has stopped, the SCM no longer names its
    // process.
    const KernelHandle process = open_service_process(opened.service.get(), error, call);
    if (!process) {
        return fail(call, error);
    }
    SERVICE_STATUS stop_status{};
    const BOOL sent = ControlService(opened.service.get(), SERVICE_CONTROL_STOP, &stop_status);
    // Kept rather than returned as a failure. A service may end before it answers the control, and
    // its exit code is still wanted; the caller sees both numbers.
    const DWORD control_error = sent ? 0 : GetLastError();
    return print_exit_code(process.get(), control_error);
}

// The service's process, opened as soon as the SCM names it; `error` says why when none was
// opened. Watched for from a thread of its own while StartServiceW runs: a service that fails
// at once may have ended, and the SCM forgotten its process, by the time StartServiceW returns.
// Gives up once `given_up` is set.
KernelHandle first_service_process(SC_HANDLE service, const std::atomic<bool>& given_up, DWORD& error)
{
    const ULONGLONG deadline = GetTickCount64() + PROCESS_END_TIMEOUT_MS;
    while (!given_up.load() && GetTickCount64() < deadline) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                 &needed) &&
            status.dwProcessId != 0) {
            // The first id seen ends the watch, whether or not the process could be opened. If
            // not, `error` holds the reason and the handle is empty.
            KernelHandle process(
                OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
            error = GetLastError();
            return process;
        }
        Sleep(1);
    }
    // Reached at the deadline and also when `given_up` is set; in that second case the caller
    // reports the start's own error instead.
    error = WAIT_TIMEOUT;
    return KernelHandle();
}

// Starts the service and waits for its process to end by itself, whose exit code it prints.
int start_and_wait(const wchar_t* name)
{
    const auto opened = open_service(name, SERVICE_ALL_ACCESS);
    if (!opened.service) {
        return fail(opened.call, opened.error);
    }
    // The watching thread gets a handle of its own, separate from the one StartServiceW is using
    // at the same time.
    const auto watched = open_service(name, SERVICE_QUERY_STATUS);
    if (!watched.service) {
        return fail(watched.call, watched.error);
    }
    std::atomic<bool> given_up{false};
    // This and watch_error are written by the watcher without a lock, so they may be read only
    // after the join.
    KernelHandle process;
    DWORD watch_error = 0;
    std::thread watcher([&] { process = first_service_process(watched.service.get(), given_up, watch_error); });
    const BOOL started = StartServiceW(opened.service.get(), 0, nullptr);
    const DWORD start_error = GetLastError();
    if (!started) {
        // No process will come from a failed start; without this the join would last until the
        // watcher's 30 second deadline.
        given_up.store(true);
    }
    // Comes before every return below, because destroying a thread that is still joinable ends the
    // program.
    watcher.join();
    if (!started) {
        return fail("StartServiceW", start_error);
    }
    if (!process) {
        return fail("OpenProcess", watch_error);
    }
    return print_exit_code(process.get(), 0);
}

// Whether a TCP connection to the helper's port is accepted at once.
bool port_accepts()
{
    // Needs Winsock started by the caller, as start_and_watch does.
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go in network byte order, hence htons and htonl.
    address.sin_port = htons(47890);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    closesocket(client);
    return accepted;
}

// Longer than the 30 seconds allowed for a process to end, as this covers the whole start.
constexpr DWORD WATCH_LIMIT_MS = 60000;

// Starts the service and follows its state as closely as the SCM can be asked, until it is
// RUNNING or STOPPED; prints the states seen in order and, the moment RUNNING is first seen,
// whether the port accepts a connection.
int start_and_watch(const wchar_t* name)
{
    const auto opened = open_service(name, SERVICE_ALL_ACCESS);
    if (!opened.service) {
        return fail(opened.call, opened.error);
    }
    // Done before the start, so that setting up Winsock does not delay the connection attempt once
    // RUNNING is seen.
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    const BOOL started = StartServiceW(opened.service.get(), 0, nullptr);
    const DWORD start_error = GetLastError();
    if (!started) {
        return fail("StartServiceW", start_error);
    }
    std::wstring states;
    // No service state has the value 0, so the first state read always counts as a change.
    DWORD last = 0;
    bool accepted = false;
    // Unsigned subtraction gives the right span even when the tick count wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms. The loop does not sleep, since a short-lived state could pass unseen
    // meanwhile.
    for (const DWORD begun = GetTickCount(); GetTickCount() - begun < WATCH_LIMIT_MS;) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(opened.service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                  sizeof status, &needed)) {
            return fail("QueryServiceStatusEx", GetLastError());
        }
        // Tried before the state is recorded or printed, to keep the gap after the reading short.
        // A port opened only after RUNNING was reported would then tend to show as accepted=0.
        if (status.dwCurrentState == SERVICE_RUNNING) {
            accepted = port_accepts();
        }
        // Repeated readings of one state are listed once: START_PENDING followed by RUNNING gives
        // "2,4".
        if (status.dwCurrentState != last) {
            states += (states.empty() ? L"" : L",") + std::to_wstring(status.dwCurrentState);
            last = status.dwCurrentState;
        }
        if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOPPED) {
            std::printf("states=%ls accepted=%d exit=%lu\n", states.c_str(), accepted ? 1 : 0, status.dwWin32ExitCode);
            return 0;
        }
    }
    // Neither end state came within the limit; the states seen so far are not printed.
    return fail("watching the start", WAIT_TIMEOUT);
}

// Returns the ids of the processes whose file name, without a path, equals `image` in any letter
// case. A failed snapshot gives an empty list, which reads as no such process.
std::vector<DWORD> processes_named(const wchar_t* image)
{
    std::vector<DWORD> ids;
    KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // This call fails with INVALID_HANDLE_VALUE, not null, so the wrapper takes it for a real
    // handle. Releasing it keeps that value from being passed to CloseHandle.
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        snapshot.release();
        return ids;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, image) == 0) {
            ids.push_back(entry.th32ProcessID);
        }
    }
    return ids;
}

int count_processes(const wchar_t* image)
{
    std::printf("count=%zu\n", processes_named(image).size());
    return 0;
}

// Works on one list of ids, so a process started after the snapshot is left alone.
int kill_processes(const wchar_t* image)
{
    std::size_t killed = 0;
    for (const DWORD id : processes_named(image)) {
        KernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        // A process that cannot be opened or ended is skipped and not counted; the command still
        // exits with 0, so only the printed count tells.
        if (process && TerminateProcess(process.get(), 1)) {
            // TerminateProcess only begins the end. Waiting here makes sure that each process
            // counted has really ended before the next command runs.
            WaitForSingleObject(process.get(), INFINITE);
            ++killed;
        }
    }
    std::printf("killed=%zu\n", killed);
    return 0;
}

// Goes to stderr, apart from the key=value output, and exits with 2, so a wrong call differs from
// a failed one, which gives 1.
int usage()
{
    std::fputs(
        "usage: service_probe status|config|stop-wait|start-wait|start-watch NAME | start NAME [ARG...] |"
        " control NAME CODE | count|kill IMAGE | version FILE\n",
        stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Every command takes a target, so argv[2] may be read from here on.
    if (argc < 3) {
        return usage();
    }
    const std::wstring command = argv[1];
    const wchar_t* target = argv[2];
    if (command == L"status") {
        return print_status(target);
    }
    if (command == L"config") {
        return print_config(target);
    }
    if (command == L"version") {
        return print_version(target);
    }
    if (command == L"start") {
        // Skips the program, the command and the service name.
        return start_with_arguments(target, argc - 3, argv + 3);
    }
    // With a missing or extra argument this matches nothing and falls through to the usage text.
    if (command == L"control" && argc == 4) {
        // Read as decimal; text that does not start with a number becomes control 0.
        return send_control(target, static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    }
    if (command == L"stop-wait") {
        return stop_and_wait(target);
    }
    if (command == L"start-wait") {
        return start_and_wait(target);
    }
    if (command == L"start-watch") {
        return start_and_watch(target);
    }
    if (command == L"count") {
        return count_processes(target);
    }
    if (command == L"kill") {
        return kill_processes(target);
    }
    return usage();
}
