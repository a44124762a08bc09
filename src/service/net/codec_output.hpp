#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::net {

// A codec's bytes on their way to the peer, and the one count of those unsent. The bytes of
// the write under way stay where they are until written, while output made meanwhile
// gathers behind them: every answer given during a write leaves in the next one.
class CodecOutput {
public:
    // Where output is made, behind what is being written.
    std::string& made() noexcept { return made_; }

    // The bytes to write next: the rest of those being written, or else all made so far.
    std::string_view next() noexcept
    {
        if (written_ == writing_.size()) {
            writing_.clear();
            written_ = 0;
            writing_.swap(made_);
        }
        return std::string_view(writing_).substr(written_);
    }

    // `size` bytes of next() were written.
    void sent(std::size_t size) noexcept { written_ += size; }

    std::size_t unsent() const noexcept { return writing_.size() - written_ + made_.size(); }

private:
    std::string writing_;
    std::size_t written_ = 0;
    std::string made_;
};

}  // namespace tovra::net
