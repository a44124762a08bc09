#include "service/hub/program/output_capture.hpp"
#include "service/text/utf8.hpp"

namespace tovra::hub {

bool LineCutter::take(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto line_feed = bytes.find('\n');
        if (line_feed == std::string_view::npos) {
            return add_part(bytes);
        }
        if (!add_line_end(bytes.substr(0, line_feed + 1))) {
            return false;
        }
        bytes.remove_prefix(line_feed + 1);
    }
    return true;
}

void LineCutter::finish()
{
    if (line_.empty()) {
        return;
    }
    std::size_t content = line_.size();
    if (deliver_overflow(content)) {
        deliver(std::move(line_));
    }
}

// Bytes that end with the line's line feed.
bool LineCutter::add_line_end(std::string_view bytes)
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
bool LineCutter::add_part(std::string_view bytes)
{
    line_ += bytes;
    // A carriage return at the end may still be the first byte of the terminator.
    std::size_t content = line_.size() - (line_.back() == '\r' ? 1 : 0);
    return deliver_overflow(content);
}

// Delivers pieces from the front of the line while more than CAPTURE_LINE_LIMIT bytes of its
// content are left; content shrinks as the pieces leave.
bool LineCutter::deliver_overflow(std::size_t& content)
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

bool LineCutter::deliver(std::string line)
{
    if (!text::is_valid_utf8(line)) {
        return false;
    }
    deliver_(std::move(line));
    return true;
}

}  // namespace tovra::hub
