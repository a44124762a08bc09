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
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, image.c_str(), actions.get(), nullptr, pointers.data(), environ);
    if (failed != 0) {
        return Error{static_cast<std::uint32_t>(failed)};
    }
    return boost::system::result<pid_t, Error>(boost::system::in_place_value, pid);
}

}  // namespace tovra::os
