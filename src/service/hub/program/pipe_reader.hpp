#pragma once

#include "service/os/owners.hpp"

#include <cstddef>
#include <span>

namespace tovra::hub {

// The service's end of a child's standard-error pipe.
using PipeReader = os::UniqueFile;

struct PipeRead {
    enum class Kind { data, end, error };
    Kind kind;
    std::size_t count;
};

// One read of at most buffer.size() bytes; blocks until some bytes arrive or the stream ends.
PipeRead read_pipe(const PipeReader& pipe, std::span<char> buffer);

}  // namespace tovra::hub
