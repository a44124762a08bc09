#include "service/hub/program/output_capture.hpp"
#include "service/os/pipe_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <span>

namespace tovra::hub {
namespace {

// Hands out the chunks one read at a time, never more than the reader asks for, then
// the end of the stream or a read error.
class ScriptedPipe {
public:
    ScriptedPipe(std::vector<std::string> chunks, os::PipeRead::Kind last)
        : chunks_(chunks.begin(), chunks.end()), last_(last)
    {
    }

    os::PipeRead read(std::span<char> buffer)
    {
        if (chunks_.empty()) {
            return {last_, 0};
        }
        auto& chunk = chunks_.front();
        const auto count = std::min(chunk.size(), buffer.size());
        std::memcpy(buffer.data(), chunk.data(), count);
        chunk.erase(0, count);
        if (chunk.empty()) {
            chunks_.pop_front();
        }
        return {os::PipeRead::Kind::data, count};
    }

private:
    std::deque<std::string> chunks_;
    os::PipeRead::Kind last_;
};

// The lines that the cutter delivers from the pipe's reads of CAPTURE_BUFFER_SIZE bytes, each
// handed to it as a capture hands them: until the end of the stream, a read error or a line
// that ends the capture.
std::vector<std::string> lines_cut_from(ScriptedPipe& pipe)
{
    std::vector<std::string> lines;
    LineCutter cutter([&lines](std::string line) { lines.push_back(std::move(line)); });
    std::array<char, CAPTURE_BUFFER_SIZE> buffer{};
    for (;;) {
        const auto outcome = pipe.read(buffer);
        if (outcome.kind == os::PipeRead::Kind::end) {
            cutter.finish();
        }
        if (outcome.kind != os::PipeRead::Kind::data || !cutter.take(std::string_view(buffer.data(), outcome.count))) {
            return lines;
        }
    }
}

struct CaptureCase {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    os::PipeRead::Kind last = os::PipeRead::Kind::end;
};

// Parentheses are needed: braces would select the list-of-characters constructor.
std::string xs(std::size_t count) { return std::string(count, 'x'); }

TEST(OutputCapture, CutsTheStreamIntoLines)
{
    const std::string e_acute = "\xC3\xA9";
    const CaptureCase cases[] = {
        {"CRLF ends a line", {"a\r\nb\r\n"}, {"a", "b"}},
        {"only one CR goes with the LF", {"a\r\r\n"}, {"a\r"}},
        {"a CR in the middle stays", {"a\rb\n"}, {"a\rb"}},
        {"a lone LF is an empty line", {"\n"}, {""}},
        {"a lone CRLF is an empty line", {"a\r\n\r\nb\n"}, {"a", "", "b"}},
        {"a CRLF split over reads is one end of line", {"\r", "\n\r", "\n"}, {"", ""}},
        {"text after the last LF is the last line", {"a\nb"}, {"a", "b"}},
        {"a final LF adds no empty line", {"a\n"}, {"a"}},
        {"an empty stream logs nothing", {}, {}},
        {"a 20000-byte line is one line", {xs(20000) + "\n"}, {xs(20000)}},
        {"invalid UTF-8 on line 3 ends the capture", {"one\ntwo\nth\xFFree\nfour\n"}, {"one", "two"}},
        {"an encoded surrogate is invalid", {"one\n\xED\xA0\x80\nthree\n"}, {"one"}},
        {"an overlong encoding is invalid", {"one\n\xE0\x80\xAF\nthree\n"}, {"one"}},
        {"a code point past U+10FFFF is invalid", {"one\n\xF4\x90\x80\x80\nthree\n"}, {"one"}},
        {"a character split over two reads", {"caf\xC3", "\xA9\n"}, {"caf" + e_acute}},
        {"lines split over reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        {"a read error drops the unfinished line", {"a\nb"}, {"a"}, os::PipeRead::Kind::error},
        {"a line at the bound is whole", {xs(CAPTURE_LINE_LIMIT) + "\r\n"}, {xs(CAPTURE_LINE_LIMIT)}},
        {"a longer line is cut at the bound", {xs(CAPTURE_LINE_LIMIT + 10) + "\n"}, {xs(CAPTURE_LINE_LIMIT), xs(10)}},
        {"the cut falls between characters",
         {xs(CAPTURE_LINE_LIMIT - 1) + e_acute + "yz\n"},
         {xs(CAPTURE_LINE_LIMIT - 1), e_acute + "yz"}},
        {"a stream without line feeds is cut again and again",
         {xs(2 * CAPTURE_LINE_LIMIT + 5)},
         {xs(CAPTURE_LINE_LIMIT), xs(CAPTURE_LINE_LIMIT), xs(5)}},
        {"a CR at the bound waits for its LF", {xs(CAPTURE_LINE_LIMIT) + "\r", "\nz\n"}, {xs(CAPTURE_LINE_LIMIT), "z"}},
        {"a CR at the bound is content when no LF follows",
         {xs(CAPTURE_LINE_LIMIT) + "\r", "y\n"},
         {xs(CAPTURE_LINE_LIMIT), "\ry"}},
    };
    for (const auto& test_case : cases) {
        ScriptedPipe pipe(test_case.chunks, test_case.last);
        EXPECT_EQ(lines_cut_from(pipe), test_case.lines) << test_case.name;
    }
}

// A line over the bound whose cut would split a character of 2, 3 or 4 bytes: the piece
// ends before that character, whichever of its bytes the bound falls after, and the lines
// after it reach the log.
TEST(OutputCapture, CutAtTheBoundNeverSplitsACharacter)
{
    for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        for (std::size_t before_bound = 0; before_bound <= character.size(); ++before_bound) {
            const auto head = xs(CAPTURE_LINE_LIMIT - before_bound);
            const auto whole = before_bound == character.size();
            const std::vector<std::string> expected = {whole ? head + character : head, whole ? "yz" : character + "yz",
                                                       "later", "last"};
            const auto stream = head + character + "yz\nlater\r\nlast";
            // Reads of the whole buffer end at the bound; after a first read of one byte none does.
            static_assert(CAPTURE_LINE_LIMIT % CAPTURE_BUFFER_SIZE == 0);
            for (const auto& chunks :
                 {std::vector<std::string>{stream}, std::vector<std::string>{stream.substr(0, 1), stream.substr(1)}}) {
                ScriptedPipe pipe(chunks, os::PipeRead::Kind::end);
                EXPECT_EQ(lines_cut_from(pipe), expected)
                    << character.size() << "-byte character, " << before_bound << " of its bytes before the bound, in "
                    << chunks.size() << " reads";
            }
        }
    }
}

}  // namespace
}  // namespace tovra::hub
