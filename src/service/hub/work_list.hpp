#pragma once

#include <list>
#include <memory>
#include <mutex>

namespace tovra::hub {

// The work an object has started and still owns: each piece from its start until it ends,
// when it lets go of itself; what is still under way when the list ends is cancelled. A piece
// of `Work` lives on an executor and has
//     // Starts it; at its end it calls release(position).
//     void begin(WorkList<Work>::Position position);
//     // From then on it touches nothing outside itself, and it ends.
//     void cancel() noexcept;
// Its handlers hold it (shared_from_this) until they have run, so a piece cancelled or let go
// of stays whole while an operation of it is pending. The list ends, and cancels, on the
// pieces' executor's thread or once nothing runs that executor.
template <class Work>
class WorkList {
public:
    using Position = typename std::list<std::shared_ptr<Work>>::iterator;

    WorkList() = default;
    WorkList(const WorkList&) = delete;
    WorkList& operator=(const WorkList&) = delete;
    ~WorkList()
    {
        const std::lock_guard guard(lock_);
        for (const auto& work : running_) {
            work->cancel();
        }
    }

    // Holds `work` and begins it. From any thread.
    void start(std::shared_ptr<Work> work)
    {
        Position position;
        {
            const std::lock_guard guard(lock_);
            position = running_.insert(running_.end(), work);
        }
        work->begin(position);
    }

    // The piece at `position` has ended. From its own handler, which still holds it.
    void release(Position position)
    {
        const std::lock_guard guard(lock_);
        running_.erase(position);
    }

private:
    std::mutex lock_;
    std::list<std::shared_ptr<Work>> running_;
};

}  // namespace tovra::hub
