#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tovra::hub {

// How many bytes of the managed program's standard error one read takes.
inline constexpr std::size_t CAPTURE_BUFFER_SIZE = 8192;
// The longest line logged as one entry: a longer one is logged in pieces of at most this
// many bytes, each cut between two UTF-8 characters, so that a program that never writes
// a line feed cannot make one entry as large as all it wrote.
inline constexpr std::size_t CAPTURE_LINE_LIMIT = 65536;

using DeliverLine = std::function<void(std::string)>;

// Cuts a stream, taken read by read as its bytes come, into lines and delivers each, without
// its line feed and a carriage return before that. The capture ends at the end of the stream,
// at a read error (where the line not yet ended is dropped), or at a line that is not valid
// UTF-8 (which is dropped). It does no I/O: whoever reads the stream hands it the bytes.
class LineCutter {
public:
    explicit LineCutter(DeliverLine deliver) : deliver_(std::move(deliver)) {}
    LineCutter(const LineCutter&) = delete;
    LineCutter& operator=(const LineCutter&) = delete;

    // The bytes of one read. False once a line that is not valid UTF-8 has ended the capture:
    // nothing more is taken then.
    bool take(std::string_view bytes);

    // The end of the stream: what was collected is the last line, which has no line feed.
    void finish();

private:
    bool add_line_end(std::string_view bytes);
    bool add_part(std::string_view bytes);
    bool deliver_overflow(std::size_t& content);
    bool deliver(std::string line);

    const DeliverLine deliver_;
    std::string line_;
};

}  // namespace tovra::hub
