#include "support.hpp"

#include "service/text/wide_text_windows.hpp"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tovra::test {

const std::chrono::seconds CHILD_PATIENCE{30};

const bool STANDARD_STREAMS_ARE_THE_LOWEST_HANDLES = false;

const char PATH_LIST_SEPARATOR = ';';

const bool HASHED_FILE_REFUSES_WRITERS = true;

const bool HASHED_FILE_STAYS_WHERE_IT_IS = true;

// An access violation's status code, logged also in hex.
const std::vector<EndCase> SYSTEM_ENDS{
    {"exit:3221225477",
     "[program] ended with exit code 3221225477 (0xC0000005)",
     {hub::ProgramEnd::Cause::exit_code, 3221225477U}},
};

namespace {

// Wine's ntdll exports a function that Windows's own does not have, so looking it up tells the two
// apart. The answer is needed during static initialization, for ENDED_UNHANDLED below.
bool running_under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

// Wine's default console handler ends the program with exit code 0, Windows's with
// STATUS_CONTROL_C_EXIT.
const hub::ProgramEnd ENDED_UNHANDLED{hub::ProgramEnd::Cause::exit_code, running_under_wine() ? 0U : 0xC000013AU};
// The exit code that end_process passes to TerminateProcess; the two must stay equal.
const hub::ProgramEnd ENDED_BY_FORCE{hub::ProgramEnd::Cause::exit_code, 1};

void end_process(std::uint64_t id)
{
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
    // An id that cannot be opened, such as that of a process already gone, is passed over in
    // silence.
    if (process != nullptr) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

// Windows keeps no zombie children for a parent to reap.
std::size_t unreaped_children() { return 0; }

namespace {

// `name`, once it is known to lead to a regular file: a refusal then shows the rule that
// refuses the name at work, not a missing file.
std::string naming_a_file(std::string name)
{
    if (!std::filesystem::is_regular_file(name)) {
        throw std::runtime_error(name + " names no file");
    }
    return name;
}

// The file `path` named relative to the current directory that its drive has of its own
// ("C:dir\file").
std::string drive_relative_name(const std::filesystem::path& path)
{
    // With "C:" as the drive and "C:\work" as its current directory, the file "C:\work\tmp\plain"
    // becomes "C:tmp\plain".
    const auto drive = path.root_name();
    std::array<wchar_t, MAX_PATH + 1> current{};
    const DWORD length = GetFullPathNameW(drive.c_str(), static_cast<DWORD>(current.size()), current.data(), nullptr);
    // Zero means failure. When the buffer is too small the call returns the size it needs, so a
    // length that reaches the buffer's size means that no path was written.
    if (length == 0 || length >= current.size()) {
        throw std::runtime_error("GetFullPathNameW failed");
    }
    return drive.string() + path.lexically_relative(std::wstring(current.data(), length)).string();
}

}  // namespace

// Wine shows the Linux tree as drive Z:, its devices too. The named pipe exists while the
// test runs, and its server never writes.
std::vector<std::string> paths_of_other_than_local_files(const std::filesystem::path& directory)
{
    // Being static, the pipe is created by the first call and kept until the process ends. It
    // allows a single instance, so creating it again on a later call would fail.
    static const HANDLE pipe =
        CreateNamedPipeW(L"\\\\.\\pipe\\tovra-hash-gate-test", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("CreateNamedPipeW failed");
    }
    const auto plain = directory / "plain";
    write_file(plain, "bytes");
    // A name without its drive leads to the current directory's drive, which under Wine is
    // not the temporary directory's.
    const auto on_current_drive = std::filesystem::current_path() / "hash-gate-plain";
    write_file(on_current_drive, "bytes");
    // The names reach devices, the pipe and a network share by several spellings, with and without
    // the "\\?\" prefix. The last two lead to real files but leave out the drive or the root:
    // "Z:\work\hash-gate-plain" loses its first two characters and becomes
    // "\work\hash-gate-plain".
    return {
        "Z:\\dev\\zero",
        "Z:/dev/zero",
        "\\\\?\\Z:\\dev\\zero",
        "C:\\NUL",
        "\\\\.\\pipe\\tovra-hash-gate-test",
        "\\\\?\\GLOBALROOT\\Device\\Null",
        "\\\\127.0.0.1\\c$\\windows\\system32\\notepad.exe",
        "\\\\?\\UNC\\127.0.0.1\\c$\\windows\\system32\\notepad.exe",
        "C:",
        naming_a_file(on_current_drive.string().substr(2)),  // from the current drive's root
        naming_a_file(drive_relative_name(plain)),
    };
}

// Whatever the name's extension, the system finds no program image in these, Wine too. (Wine
// takes a file that begins with "MZ" and has no valid image for a DOS program, and answers
// that its DOS host is missing: such a file is left out.)
std::vector<UnstartableFile> files_the_system_will_not_start(const std::filesystem::path& directory)
{
    // The same text under two extensions, and an empty file, all expect one error: the contents
    // decide, not the name.
    const auto text = directory / "notes.txt";
    write_file(text, "this is no program\r\n");
    const auto text_exe = directory / "notes.exe";
    write_file(text_exe, "this is no program\r\n");
    const auto empty = directory / "empty.exe";
    write_file(empty, "");
    return {{text, ERROR_BAD_EXE_FORMAT}, {text_exe, ERROR_BAD_EXE_FORMAT}, {empty, ERROR_BAD_EXE_FORMAT}};
}

std::optional<char> drive_of(const std::filesystem::path& path)
{
    const auto drive = path.root_name().string();
    if (drive.size() != 2 || drive[1] != ':') {
        return std::nullopt;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
}

// Under Wine 8, a copy whose full path ("\\?\C:\...") is 263 characters long: Wine resolves
// the path of an open file up to 267 characters, so the gate hashes it, but creates no
// process from a path longer than MAX_PATH (260): it answers that the file is not found, or
// that the device type is bad, as the prefix's own path goes. Wine ignores execute
// permissions.
std::vector<UnstartableFile> approved_files_the_system_will_not_start(const std::filesystem::path& directory)
{
    constexpr std::size_t FULL_PATH_LENGTH = 263;
    const auto folder = L"\\\\?\\" + directory.wstring() + L"\\";
    const std::wstring extension = L".exe";
    const auto name = std::wstring(FULL_PATH_LENGTH - folder.size() - extension.size(), L'd') + extension;
    std::filesystem::copy_file(demo_path(), directory / name);
    return {{folder + name, std::nullopt}};
}

// The path must begin with a drive letter. "C:/a\b" gives "c:\a\b", "C:/a/b" and "\\?\C:\a\b".
std::vector<std::string> other_spellings_of_local_file(const std::filesystem::path& path)
{
    auto backward = path.string();
    // The "\\?\" prefix turns off the system's conversion of slashes, so the name behind it must
    // have backslashes only.
    std::replace(backward.begin(), backward.end(), '/', '\\');
    auto lower_drive = backward;
    // tolower is undefined for negative values, which a plain char may hold; hence the cast to
    // unsigned char first.
    lower_drive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower_drive[0])));
    auto forward = backward;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    return {lower_drive, forward, "\\\\?\\" + backward};
}

namespace {

// Gives the volume and index numbers that same_file compares, or nothing when the file cannot be
// opened or queried.
std::optional<BY_HANDLE_FILE_INFORMATION> file_identity(const std::filesystem::path& path)
{
    // Access 0 asks for attributes only and the sharing is complete, so files in use elsewhere can
    // be examined too. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL read = GetFileInformationByHandle(file, &information);
    // Closed before the result is examined, so that both ways out release the handle.
    CloseHandle(file);
    if (!read) {
        return std::nullopt;
    }
    return information;
}

}  // namespace

// The volume's serial number and both halves of the file index must agree. Two paths that cannot
// be opened do not count as the same file.
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second)
{
    const auto first_identity = file_identity(first);
    const auto second_identity = file_identity(second);
    return first_identity && second_identity &&
           first_identity->dwVolumeSerialNumber == second_identity->dwVolumeSerialNumber &&
           first_identity->nFileIndexHigh == second_identity->nFileIndexHigh &&
           first_identity->nFileIndexLow == second_identity->nFileIndexLow;
}

void set_environment(const std::string& name, const std::optional<std::string>& value)
{
    const auto wide_name = text::to_wide(name).value();
    const auto wide_value = text::to_wide(value.value_or("")).value();
    // A null pointer removes the variable, whereas an empty string would be a value. This changes
    // the process's environment block; the C runtime's copy, which std::getenv reads, does not
    // follow.
    SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

// The open handle keeps the process object alive after the process ends, so its exit code stays
// readable and its id is not given to another process.
ProcessWatch::ProcessWatch(std::uint64_t id)
    : id_(id), handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)))
{
    // A process that has ended and whose last handle is closed can no longer be opened.
    gone_ = handle_ == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
}

ProcessWatch::~ProcessWatch()
{
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool ProcessWatch::ended() const
{
    // A zero timeout makes this a poll. A process that exists but could not be opened, for lack of
    // access for instance, counts as not ended.
    return gone_ || (handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0);
}

std::optional<std::uint32_t> ProcessWatch::exit_code() const
{
    DWORD code = 0;
    // The call also succeeds for a running process and then gives STILL_ACTIVE, so the code means
    // something only once ended() is true. A process already gone at construction has no handle
    // and gives no code.
    if (handle_ == nullptr || !GetExitCodeProcess(handle_, &code)) {
        return std::nullopt;
    }
    return code;
}

ListeningSocket::ListeningSocket(Inheritance inheritance)
{
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::abort();
    }
    const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (socket == INVALID_SOCKET) {
        std::abort();
    }
    // Sockets from WSASocketW start out inheritable unless a flag says otherwise. The mask in the
    // next call selects the inherit bit, and this value sets or clears it.
    const DWORD flags = inheritance == Inheritance::none ? 0 : HANDLE_FLAG_INHERIT;
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, flags);
    // The port stays zero for the system to choose; getsockname reads the choice back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(socket, 1) != 0) {
        std::abort();
    }
    int size = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::abort();
    }
    handle_ = static_cast<std::uint64_t>(socket);
    port_ = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() { closesocket(static_cast<SOCKET>(handle_)); }

StandardOutputToFile::StandardOutputToFile(const std::filesystem::path& path)
    : saved_(reinterpret_cast<std::uint64_t>(GetStdHandle(STD_OUTPUT_HANDLE))),
      file_(reinterpret_cast<std::uint64_t>(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)))
{
    if (reinterpret_cast<HANDLE>(file_) == INVALID_HANDLE_VALUE) {
        std::abort();
    }
    // Changes what GetStdHandle returns from here on. The file's handle was opened without
    // security attributes and is not inheritable by itself.
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(file_));
}

StandardOutputToFile::~StandardOutputToFile()
{
    // The saved handle was borrowed from the process and is put back without being closed. The
    // file is closed only after the standard output slot no longer refers to it.
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
    CloseHandle(reinterpret_cast<HANDLE>(file_));
}

// The C runtime's standard streams keep the handles they were opened with.
void give_children_no_standard_input_or_output()
{
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE}) {
        // Without security attributes these handles are not inheritable. They stay open, since the
        // process's standard slots go on referring to them.
        const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        SetStdHandle(which, null_device);
    }
}

InheritableFile::InheritableFile(std::filesystem::path path) : path_(std::move(path))
{
    // The TRUE makes the handle inheritable from its creation.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::abort();
    }
    handle_ = reinterpret_cast<std::uintptr_t>(file);
}

InheritableFile::~InheritableFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::string InheritableFile::contents() const
{
    // The object's own handle is still open for writing, so this second one must share write
    // access or the open would fail with a sharing violation.
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes;
    char buffer[256];
    DWORD count = 0;
    // At the end of a file ReadFile succeeds with a count of zero, so the count is needed to end
    // the loop.
    while (ReadFile(file, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
        bytes.append(buffer, count);
    }
    CloseHandle(file);
    return bytes;
}

InheritablePipe::InheritablePipe()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        std::abort();
    }
    // CreatePipe gives both ends the same attributes. The read end loses its inherit flag here,
    // which leaves the write end as the one a child can inherit.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    read_end_ = reinterpret_cast<std::uintptr_t>(read_end);
    write_end_ = reinterpret_cast<std::uintptr_t>(write_end);
}

InheritablePipe::~InheritablePipe()
{
    CloseHandle(reinterpret_cast<HANDLE>(read_end_));
    CloseHandle(reinterpret_cast<HANDLE>(write_end_));
}

std::string InheritablePipe::received() const
{
    const auto read_end = reinterpret_cast<HANDLE>(read_end_);
    std::string bytes;
    DWORD available = 0;
    // ReadFile would wait on an empty pipe, because this object keeps a write end open. Peeking
    // first limits each read to bytes that have already arrived.
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD count = 0;
        if (!ReadFile(read_end, chunk.data(), available, &count, nullptr)) {
            break;
        }
        // A read may return fewer bytes than were asked for; the rest of the chunk is only filler.
        bytes.append(chunk, 0, count);
    }
    return bytes;
}

}  // namespace tovra::test
