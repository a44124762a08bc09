#include "service/hub/supervision/managed_child.hpp"
#include "service/hub/log_buffer.hpp"
#include "service/hub/supervision/child_process.hpp"
#include "service/hub/supervision/output_capture.hpp"
#include "service/hub/supervision/process_creation_lock.hpp"
#include "service/hub/supervision/tun_metric.hpp"

#include <mutex>
#include <thread>

namespace tovra::hub {
namespace {

constexpr std::string_view NUL_IN_ARGUMENT = "nul byte found in provided data";

// The one managed program. Its lock is held for a whole start or stop, including the
// unbounded wait for the previous program's end.
struct ChildSlot {
    std::mutex lock;
    ChildProcess child;
};

// Never destroyed: it must outlive every request handler, up to the end of the process.
ChildSlot& child_slot()
{
    static auto* slot = new ChildSlot;
    return *slot;
}

void stop_recorded(ChildSlot& slot)
{
    const ChildProcess child = std::move(slot.child);
    if (child) terminate_and_wait(child);
}

std::string failed(std::string text)
{
    append_log(text);
    return text;
}

// Takes the executable so that its file, guarded since it was hashed, closes once the
// program has been created from it.
boost::system::result<ManagedProcess, OsError> create(HashedExecutable executable, std::string_view arg)
{
    const auto image = launch_path(executable.file());
    if (!image) return image.error();
    const std::lock_guard creation(process_creation_lock());
    return create_managed_process(*image, executable.path(), arg);
}

}  // namespace

// Thread creation and lock failures throw; escaping this noexcept function they end the
// process, as every internal failure does.
std::string launch_child(HashedExecutable executable, std::string_view arg) noexcept
{
    auto& slot = child_slot();
    const std::lock_guard lock(slot.lock);
    stop_recorded(slot);
    if (arg.find('\0') != std::string_view::npos) return failed(std::string(NUL_IN_ARGUMENT));

    auto created = create(std::move(executable), arg);
    if (!created) return failed(os_error_text(created.error().code));

    slot.child = std::move(created->process);
    std::thread(capture_stderr, std::move(created->error_output)).detach();
    std::thread(adjust_tun_metric).detach();
    return {};
}

void stop_child() noexcept
{
    auto& slot = child_slot();
    const std::lock_guard lock(slot.lock);
    stop_recorded(slot);
}

}  // namespace tovra::hub
