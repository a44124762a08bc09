#include "service/hub/log_buffer.hpp"

namespace tovra::hub {

void LogBuffer::append_log(std::string message)
{
    message.push_back('\n');
    std::lock_guard lock(mutex_);
    if (entries_.size() == LOG_CAPACITY) {
        entries_.pop_front();
    }
    entries_.push_back(std::move(message));
}

std::string LogBuffer::snapshot_log() const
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

}  // namespace tovra::hub
