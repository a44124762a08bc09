#include "service/hub/approval/executable_file.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace tovra::hub {

// The file's descriptor: a folder's rename does not matter, the program is started through it.
struct ExecutableFile::Held {
    os::UniqueFd fd;
};

ExecutableFile::ExecutableFile() noexcept = default;
ExecutableFile::ExecutableFile(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
ExecutableFile::ExecutableFile(ExecutableFile&&) noexcept = default;
ExecutableFile& ExecutableFile::operator=(ExecutableFile&&) noexcept = default;
ExecutableFile::~ExecutableFile() = default;

// POSIX has no share modes: a writer can still change the file in place, but the file that
// is started is the one that was opened, whatever happens to its path. Opened without
// waiting, so that a FIFO nobody writes cannot hold the start: only a regular file is kept
// (a device such as /dev/zero would never end). No path has a drive: the options change
// nothing here.
ExecutableFile open_executable(std::string_view path, const GateOptions& /*options*/)
{
    if (path.find('\0') != std::string_view::npos) {
        return {};
    }
    const std::string terminated(path);
    os::UniqueFd fd(::open(terminated.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return {};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    return ExecutableFile(std::make_unique<ExecutableFile::Held>(ExecutableFile::Held{std::move(fd)}));
}

std::optional<std::size_t> read_executable(const ExecutableFile& file, std::span<unsigned char> buffer)
{
    for (;;) {
        const ssize_t count = ::read(file.held().fd.get(), buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

// The descriptor is close-on-exec: the spawned child opens the file through it just
// before its exec closes it, so the program never holds it.
boost::system::result<std::filesystem::path, os::Error> launch_path(const ExecutableFile& file)
{
    if (!file) {
        return os::Error{EBADF};
    }
    return std::filesystem::path("/proc/self/fd") / std::to_string(file.held().fd.get());
}

}  // namespace tovra::hub
