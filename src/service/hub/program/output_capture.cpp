#include "service/hub/program/output_capture.hpp"
#include "service/hub/log_buffer.hpp"
#include "service/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tovra::hub {
namespace {

// Collects the bytes of one line at a time and delivers the line, or its pieces when it
// is too long. Each method returns false once a line that is not valid UTF-8 has ended
// the capture.
class LineAssembler {
public:
    explicit LineAssembler(const DeliverLine& deliver) : deliver_(deliver) {}

    // Bytes that end with the line's line feed.
    bool add_line_end(std::string_view bytes)
    {
        line_ += bytes;
        std::size_t content = line_.size() - 1;
        if (content > 0 && line_[content - 1] == '\r') {
            --content;
        }
        const bool valid = deliver_overflow(content) && deliver(line_.substr(0, content));
        line_.clear();
        return valid;
    }

    // Bytes of a line whose line feed has not come yet.
    bool add_part(std::string_view bytes)
    {
        line_ += bytes;
        // A carriage return at the end may still be the first byte of the terminator.
        std::size_t content = line_.size() - (line_.back() == '\r' ? 1 : 0);
        return deliver_overflow(content);
    }

    // The end of the stream: what was collected is the last line, which has no line feed.
    void finish()
    {
        if (line_.empty()) {
            return;
        }
        std::size_t content = line_.size();
        if (deliver_overflow(content)) {
            deliver(std::move(line_));
        }
    }

private:
    // Delivers pieces from the front of the line while more than CAPTURE_LINE_LIMIT bytes
    // of its content are left; content shrinks as the pieces leave.
    bool deliver_overflow(std::size_t& content)
    {
        while (content > CAPTURE_LINE_LIMIT) {
            auto cut = text::utf8_cut_point(std::string_view(line_).substr(0, content), CAPTURE_LINE_LIMIT);
            if (cut == 0) {
                cut = CAPTURE_LINE_LIMIT;
            }
            if (!deliver(line_.substr(0, cut))) {
                return false;
            }
            line_.erase(0, cut);
            content -= cut;
        }
        return true;
    }

    bool deliver(std::string line)
    {
        if (!text::is_valid_utf8(line)) {
            return false;
        }
        deliver_(std::move(line));
        return true;
    }

    const DeliverLine& deliver_;
    std::string line_;
};

}  // namespace

void cut_lines(const ReadChunk& read, const DeliverLine& deliver)
{
    std::array<char, CAPTURE_BUFFER_SIZE> buffer{};
    std::size_t position = 0;
    std::size_t filled = 0;
    LineAssembler line(deliver);
    for (;;) {
        if (position == filled) {
            const auto outcome = read(buffer);
            if (outcome.kind == PipeRead::Kind::error) {
                return;
            }
            if (outcome.kind == PipeRead::Kind::end) {
                line.finish();
                return;
            }
            position = 0;
            filled = outcome.count;
        }
        const std::string_view unread(buffer.data() + position, filled - position);
        const auto line_feed = unread.find('\n');
        if (line_feed == std::string_view::npos) {
            position = filled;
            if (!line.add_part(unread)) {
                return;
            }
        } else {
            position += line_feed + 1;
            if (!line.add_line_end(unread.substr(0, line_feed + 1))) {
                return;
            }
        }
    }
}

void capture_stderr(PipeReader pipe, LogBuffer& log) noexcept
{
    cut_lines([&pipe](std::span<char> buffer) { return read_pipe(pipe, buffer); },
              [&log](std::string line) { log.append_log(std::move(line)); });
}

}  // namespace tovra::hub
