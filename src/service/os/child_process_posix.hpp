#pragma once

#include "service/os/error.hpp"

#include <boost/system/result.hpp>

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string_view>

namespace tovra::os {

// Leaves the service's own stream to the child.
inline constexpr int INHERITED_STREAM = -1;

// The descriptors that become a child's standard input, output and error.
struct ChildStreams {
    int input = INHERITED_STREAM;
    int output = INHERITED_STREAM;
    int error = INHERITED_STREAM;
};

// Spawns `image` with `argv` (its command name first), the service's environment and current
// directory, and its standard streams duplicated from `streams`: the child gets these three
// descriptors and no other. An `image` that names one of the service's close-on-exec
// descriptors (/proc/self/fd/N, a file held open since it was checked) keeps that descriptor
// open in the child until the exec, which closes it.
boost::system::result<pid_t, Error> spawn_child(const std::filesystem::path& image,
                                                std::span<const std::string_view> argv, ChildStreams streams);

}  // namespace tovra::os
