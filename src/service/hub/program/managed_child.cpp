#include "service/hub/program/managed_child.hpp"
#include "service/hub/program/output_capture.hpp"
#include "service/hub/tun_metric/tun_metric.hpp"

#include <functional>
#include <thread>

namespace tovra::hub {
namespace {

constexpr std::string_view NUL_IN_ARGUMENT = "nul byte found in provided data";

// Takes the executable so that its file, guarded since it was hashed, closes once the
// program has been created from it.
boost::system::result<ManagedProcess, os::Error> create(HashedExecutable executable, std::string_view arg)
{
    const auto image = launch_path(executable.file());
    if (!image) {
        return image.error();
    }
    return create_managed_process(*image, executable.path(), arg);
}

}  // namespace

std::string ChildSlot::failed(std::string text)
{
    log_.append_log(text);
    return text;
}

// Thread creation and lock failures throw; escaping this noexcept function they end the
// process, as every internal failure does.
std::string ChildSlot::launch_child(HashedExecutable executable, std::string_view arg) noexcept
{
    const std::lock_guard lock(lock_);
    stop_latest();
    if (arg.find('\0') != std::string_view::npos) {
        return failed(std::string(NUL_IN_ARGUMENT));
    }

    auto created = create(std::move(executable), arg);
    if (!created) {
        return failed(os::error_text(created.error().code));
    }

    auto run = ProgramRun::begin(executor_, std::move(created->process), log_, capture_end_wait_);
    {
        const std::lock_guard latest(latest_lock_);
        latest_ = run;
    }
    std::thread([run, pipe = std::move(created->error_output), &log = log_]() mutable {
        capture_stderr(std::move(pipe), log);
        run->capture_ended();
    }).detach();
    std::thread(adjust_tun_metric, std::ref(log_)).detach();
    return {};
}

void ChildSlot::stop_child() noexcept
{
    const std::lock_guard lock(lock_);
    stop_latest();
}

void ChildSlot::stop_latest()
{
    if (latest_) {
        latest_->stop(stop_grace_);
    }
}

std::optional<ProgramStatus> ChildSlot::program_status() const
{
    std::shared_ptr<ProgramRun> latest;
    {
        const std::lock_guard lock(latest_lock_);
        latest = latest_;
    }
    if (!latest) {
        return std::nullopt;
    }
    return latest->status();
}

}  // namespace tovra::hub
