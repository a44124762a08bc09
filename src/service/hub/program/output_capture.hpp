#pragma once

#include "service/hub/log_buffer.hpp"
#include "service/hub/program/pipe_reader.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace tovra::hub {

inline constexpr std::size_t CAPTURE_BUFFER_SIZE = 8192;
// The longest line logged as one entry: a longer one is logged in pieces of at most this
// many bytes, each cut between two UTF-8 characters, so that a program that never writes
// a line feed cannot make one entry as large as all it wrote.
inline constexpr std::size_t CAPTURE_LINE_LIMIT = 65536;

using ReadChunk = std::function<PipeRead(std::span<char>)>;
using DeliverLine = std::function<void(std::string)>;

// Cuts the stream that read yields into lines and delivers each, without its line feed
// and a carriage return before that. Ends at the end of the stream, at a read error, or
// at a line that is not valid UTF-8 (which is dropped).
void cut_lines(const ReadChunk& read, const DeliverLine& deliver);

// The capture thread's body: every line of the managed program's standard error goes to
// `log`. It owns the pipe and closes it when the stream has ended.
void capture_stderr(PipeReader pipe, LogBuffer& log) noexcept;

}  // namespace tovra::hub
