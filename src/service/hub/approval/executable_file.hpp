#pragma once

#include "service/hub/approval/gate_options.hpp"
#include "service/os/error.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tovra::hub {

// A file opened for hashing and then starting. While it is open, other processes may
// read it but neither write, rename nor delete it; on Windows neither may they rename or
// delete a folder on its way, so that the path it is started by leads to it until it closes.
class ExecutableFile {
public:
    // What the system holds open for it, defined in the system's file.
    struct Held;

    // The members that take or drop what is held are the system's too: only there is it whole.
    ExecutableFile() noexcept;
    explicit ExecutableFile(std::unique_ptr<Held> held) noexcept;
    ExecutableFile(ExecutableFile&&) noexcept;
    ExecutableFile& operator=(ExecutableFile&&) noexcept;
    ~ExecutableFile();

    explicit operator bool() const noexcept { return held_ != nullptr; }
    // Only while open.
    const Held& held() const noexcept { return *held_; }

private:
    std::unique_ptr<Held> held_;
};

// Empty when the path names no file that can be opened so (a NUL in it names none). Of the
// options, only the drive counted as a share matters here.
ExecutableFile open_executable(std::string_view path, const GateOptions& options);

// The count of bytes read from the open file into buffer, 0 at its end, nothing when the
// read failed.
std::optional<std::size_t> read_executable(const ExecutableFile& file, std::span<unsigned char> buffer);

// A path that names the open file itself, so that starting it runs the file that was
// hashed even when a link in the path it was opened by has been changed meanwhile.
boost::system::result<std::filesystem::path, os::Error> launch_path(const ExecutableFile& file);

}  // namespace tovra::hub
