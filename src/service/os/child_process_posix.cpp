#include "service/os/child_process_posix.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <spawn.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tovra::os {

namespace {

// Closes in the child every descriptor above the standard three but `kept`.
int close_all_but_standard(posix_spawn_file_actions_t* actions, int kept)
{
    const int first = STDERR_FILENO + 1;
    if (kept < first) {
        return posix_spawn_file_actions_addclosefrom_np(actions, first);
    }
    // Closing a descriptor that is not open is no failure for the spawn.
    for (int fd = first; fd < kept; ++fd) {
        if (const int failed = posix_spawn_file_actions_addclose(actions, fd); failed != 0) {
            return failed;
        }
    }
    return posix_spawn_file_actions_addclosefrom_np(actions, kept + 1);
}

// The descriptor that an image named as /proc/self/fd/N is reached through; -1 for another.
int descriptor_named_by(const std::filesystem::path& image)
{
    if (image.parent_path() != "/proc/self/fd") {
        return -1;
    }
    return std::stoi(image.filename().string());
}

}  // namespace

boost::system::result<pid_t, Error> spawn_child(const std::filesystem::path& image,
                                                std::span<const std::string_view> argv, ChildStreams streams)
{
    std::vector<std::string> texts(argv.begin(), argv.end());
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);

    const auto actions = make_spawn_actions();
    const std::array<std::pair<int, int>, 3> redirections{
        {{streams.input, STDIN_FILENO}, {streams.output, STDOUT_FILENO}, {streams.error, STDERR_FILENO}}};
    for (const auto& [from, to] : redirections) {
        if (from == INHERITED_STREAM) {
            continue;
        }
        const int failed = posix_spawn_file_actions_adddup2(actions.get(), from, to);
        if (failed != 0) {
            return Error{static_cast<std::uint32_t>(failed)};
        }
    }
    // Every descriptor of the service is close-on-exec already; closing all but the standard
    // three in the child as well keeps one left inheritable by mistake from reaching it.
    if (const int failed = close_all_but_standard(actions.get(), descriptor_named_by(image)); failed != 0) {
        return Error{static_cast<std::uint32_t>(failed)};
    }
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, image.c_str(), actions.get(), nullptr, pointers.data(), environ);
    if (failed != 0) {
        return Error{static_cast<std::uint32_t>(failed)};
    }
    return boost::system::result<pid_t, Error>(boost::system::in_place_value, pid);
}

}  // namespace tovra::os
