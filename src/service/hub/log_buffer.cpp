#include "service/hub/log_buffer.hpp"

#include <deque>
#include <mutex>

namespace tovra::hub {
namespace {

class LogBuffer {
public:
    void append(std::string message)
    {
        message.push_back('\n');
        std::lock_guard lock(mutex_);
        if (entries_.size() == LOG_CAPACITY) {
            entries_.pop_front();
        }
        entries_.push_back(std::move(message));
    }

    std::string snapshot() const
    {
        std::lock_guard lock(mutex_);
        std::size_t size = entries_.empty() ? 0 : entries_.size() - 1;
        for (const auto& entry : entries_) {
            size += entry.size();
        }
        std::string text;
        text.reserve(size);
        for (const auto& entry : entries_) {
            if (!text.empty()) {
                text.push_back('\n');
            }
            text += entry;
        }
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::string> entries_;
};

// Never destroyed: detached capture and adjuster threads may still append while the
// process ends.
LogBuffer& log_buffer()
{
    static auto* buffer = new LogBuffer;
    return *buffer;
}

}  // namespace

void append_log(std::string message) { log_buffer().append(std::move(message)); }

std::string snapshot_log() { return log_buffer().snapshot(); }

}  // namespace tovra::hub
