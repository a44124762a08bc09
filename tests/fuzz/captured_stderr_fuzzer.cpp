// What a managed program writes to its standard error: any bytes, cut into pipe reads at
// points the fuzzer picks, through the line cutter and its UTF-8 checks into the log.
#include "harness_check.hpp"

#include "service/hub/log_buffer.hpp"
#include "service/hub/program/output_capture.hpp"
#include "service/os/pipe_reader.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tovra::fuzz {
namespace {

// Enough to cut a line at the bound, small enough to keep runs fast.
constexpr std::size_t MAX_STREAM_BYTES = hub::CAPTURE_LINE_LIMIT + 2 * hub::CAPTURE_BUFFER_SIZE;
// A read comes once, or with a mark from here up, 2 to 17 times in a row: long lines from
// short inputs, in a few runs only, so that most runs stay short.
constexpr std::uint8_t FIRST_REPEAT_MARK = 240;

// The pipe as the fuzzer scripts it. From the back: whether the stream ends in a read error,
// then per read its length (1 to the read buffer's size, two bytes) and its repeat mark (one
// byte); the bytes from the front.
class ScriptedPipe {
public:
    explicit ScriptedPipe(FuzzedDataProvider& provider) : provider_(provider), ends_in_error_(provider.ConsumeBool())
    {
        sent_.reserve(MAX_STREAM_BYTES + hub::CAPTURE_BUFFER_SIZE);
    }

    os::PipeRead read(std::span<char> buffer)
    {
        if (repeats_ == 0) {
            if (sent_.size() < MAX_STREAM_BYTES) {
                const auto length = provider_.ConsumeIntegralInRange<std::size_t>(1, buffer.size());
                const auto mark = provider_.ConsumeIntegral<std::uint8_t>();
                repeats_ = mark < FIRST_REPEAT_MARK ? 1 : mark - FIRST_REPEAT_MARK + 2;
                chunk_ = provider_.ConsumeBytesAsString(length);
            }
            // A pipe read that has bytes has at least one; without any the stream has ended.
            if (repeats_ == 0 || chunk_.empty()) {
                repeats_ = 0;
                return {ends_in_error_ ? os::PipeRead::Kind::error : os::PipeRead::Kind::end, 0};
            }
        }
        --repeats_;
        support::require(chunk_.size() <= buffer.size(), "a read fits the reader's buffer");
        std::memcpy(buffer.data(), chunk_.data(), chunk_.size());
        sent_ += chunk_;
        return {os::PipeRead::Kind::data, chunk_.size()};
    }

    bool ends_in_error() const { return ends_in_error_; }
    const std::string& sent() const { return sent_; }

private:
    FuzzedDataProvider& provider_;
    bool ends_in_error_;
    unsigned repeats_ = 0;
    std::string chunk_;
    std::string sent_;
};

// Valid UTF-8 by decoding: each character's length follows from its first byte, and the
// value it encodes must need that length, be no surrogate and be at most U+10FFFF.
HARNESS bool decodes_as_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > bytes.size()) {
            return false;
        }
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = value << 6 | (next & 0x3F);
        }
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < SMALLEST[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

// The stream as lines reach the log: without each line feed and one carriage return
// directly before it.
HARNESS std::string without_line_ends(std::string_view stream)
{
    std::string text;
    text.reserve(stream.size());
    while (!stream.empty()) {
        const auto line_feed = std::min(stream.find('\n'), stream.size());
        auto line = stream.substr(0, line_feed);
        if (line_feed < stream.size() && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        text += line;
        stream.remove_prefix(std::min(line_feed + 1, stream.size()));
    }
    return text;
}

// The log's entries: each ends with a line feed and consecutive ones are joined with
// another, and a captured line holds none of its own.
HARNESS std::vector<std::string_view> log_entries(std::string_view log)
{
    std::vector<std::string_view> entries;
    if (log.empty()) {
        return entries;
    }
    support::require(log.ends_with('\n'), "the log ends with a line feed");
    log.remove_suffix(1);
    for (;;) {
        const auto separator = log.find("\n\n");
        entries.push_back(log.substr(0, separator));
        if (separator == std::string_view::npos) {
            return entries;
        }
        log.remove_prefix(separator + 2);
    }
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    using support::require;
    // A log as a service leaves it that has logged for a while: full of short entries.
    hub::LogBuffer log;
    for (std::size_t entry = 0; entry < hub::LOG_CAPACITY; ++entry) {
        log.append_log("earlier");
    }
    FuzzedDataProvider provider(data, size);
    fuzz::ScriptedPipe pipe(provider);
    std::vector<std::string> lines;
    // Read by read, as the capture hands the stream to its cutter.
    hub::LineCutter cutter([&lines, &log](std::string line) {
        lines.push_back(line);
        log.append_log(std::move(line));
    });
    std::array<char, hub::CAPTURE_BUFFER_SIZE> buffer{};
    for (;;) {
        const auto outcome = pipe.read(buffer);
        if (outcome.kind == os::PipeRead::Kind::end) {
            cutter.finish();
        }
        if (outcome.kind != os::PipeRead::Kind::data || !cutter.take(std::string_view(buffer.data(), outcome.count))) {
            break;
        }
    }

    std::string delivered;
    delivered.reserve(pipe.sent().size());
    for (const auto& line : lines) {
        support::require(line.find('\n') == std::string::npos, "a line holds no line feed");
        support::require(line.size() <= hub::CAPTURE_LINE_LIMIT, "no line is over the bound");
        support::require(fuzz::decodes_as_utf8(line), "every line is UTF-8");
        delivered += line;
    }
    const auto expected = fuzz::without_line_ends(pipe.sent());
    support::require(expected.starts_with(delivered), "lines are the stream's bytes, in order, none twice");
    if (!pipe.ends_in_error() && fuzz::decodes_as_utf8(pipe.sent())) {
        support::require(delivered == expected, "a UTF-8 stream that ends reaches the log whole");
    }

    const auto text = log.snapshot_log();
    const auto entries = fuzz::log_entries(text);
    support::require(entries.size() <= hub::LOG_CAPACITY, "the log holds at most its capacity");
    for (const auto& entry : entries) {
        support::require(entry.size() <= hub::CAPTURE_LINE_LIMIT, "no log entry is over the line bound");
    }
    const auto kept = std::min(lines.size(), entries.size());
    support::require(std::equal(lines.end() - static_cast<std::ptrdiff_t>(kept), lines.end(),
                                entries.end() - static_cast<std::ptrdiff_t>(kept)),
                     "the newest entries are the lines just captured");
    return 0;
}
