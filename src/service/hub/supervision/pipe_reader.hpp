#pragma once

#include "service/hub/supervision/opaque.hpp"

#include <cstddef>
#include <span>

namespace tovra::hub {

struct PipeReaderNative;
void destroy_native(PipeReaderNative* pipe) noexcept;

// The service's end of a child's standard-error pipe.
using PipeReader = Opaque<PipeReaderNative>;

struct PipeRead {
    enum class Kind { data, end, error };
    Kind kind;
    std::size_t count;
};

// One read of at most buffer.size() bytes; blocks until some bytes arrive or the stream ends.
PipeRead read_pipe(const PipeReader& pipe, std::span<char> buffer);

}  // namespace tovra::hub
