#include "service/hub/program/program_slot.hpp"

namespace tovra::hub {
namespace {

constexpr std::string_view NUL_IN_ARGUMENT = "nul byte found in provided data";

// Takes the executable so that its file, guarded since it was hashed, closes once the
// program has been created from it.
boost::system::result<ProgramProcess, os::Error> start_process(ApprovedExecutable executable, std::string_view arg)
{
    const auto image = launch_path(executable.file());
    if (!image) {
        return image.error();
    }
    return ProgramProcess::start(*image, executable.path(), arg);
}

}  // namespace

std::string ProgramSlot::failed(std::string text)
{
    log_.append_log(text);
    return text;
}

// Lock failures, and an event loop that refuses a pipe, throw; escaping this noexcept
// function they end the process, as every internal failure does.
std::string ProgramSlot::start(ApprovedExecutable executable, std::string_view arg) noexcept
{
    const std::lock_guard lock(lock_);
    stop_latest();
    if (arg.find('\0') != std::string_view::npos) {
        return failed(std::string(NUL_IN_ARGUMENT));
    }

    auto started = start_process(std::move(executable), arg);
    if (!started) {
        return failed(os::error_text(started.error().code));
    }

    auto pipe = started->take_error_output();
    auto run = ProgramRun::start(executor_, std::move(*started), log_, capture_end_wait_);
    {
        const std::lock_guard latest(latest_lock_);
        latest_ = run;
    }
    captures_.start(executor_, std::move(pipe), std::move(run));
    return {};
}

void ProgramSlot::stop() noexcept
{
    const std::lock_guard lock(lock_);
    stop_latest();
}

void ProgramSlot::stop_latest()
{
    if (latest_) {
        latest_->stop(stop_grace_);
    }
}

std::optional<ProgramStatus> ProgramSlot::status() const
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
