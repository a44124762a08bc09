#include "service/hub/tun_metric/tun_metric.hpp"
#include "service/hub/tun_metric/program_search.hpp"
#include "service/text/utf8.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <system_error>

namespace tovra::hub {
namespace {

constexpr std::string_view PROGRAM_NOT_FOUND = "program not found";

std::optional<std::filesystem::path> find_program(std::span<const std::filesystem::path> search_path)
{
    const auto file_name = program_file_name(POWERSHELL_PROGRAM);
    for (const auto& directory : search_path) {
        auto candidate = directory / file_name;
        std::error_code error;
        // The overload with an error code does not throw on a directory that cannot be read; the
        // search moves on to the next one.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// PowerShell found and created, or why not. Blocks its thread.
boost::system::result<os::HiddenProgram, std::string> start_powershell(
    std::span<const std::filesystem::path> search_path)
{
    const auto program = find_program(search_path);
    if (!program) {
        return std::string(PROGRAM_NOT_FOUND);
    }
    auto started = os::HiddenProgram::start(*program, POWERSHELL_ARGUMENTS);
    if (!started) {
        return os::error_text(started.error().code);
    }
    return std::move(*started);
}

}  // namespace

std::string decode_program_output(std::string_view bytes)
{
    return std::string(text::trim_white_space(text::decode_utf8_lossy(bytes)));
}

std::optional<std::string> message_after_attempt(int attempt, const AttemptOutcome& outcome)
{
    if (!outcome) {
        return "[tun-metric] PowerShell spawn error: " + outcome.error();
    }
    if (outcome->exit_code == 0) {
        return "[tun-metric] attempt " + std::to_string(attempt) +
               " ok: " + decode_program_output(outcome->standard_output);
    }
    if (attempt == TUN_METRIC_ATTEMPTS) {
        return "[tun-metric] gave up after " + std::to_string(TUN_METRIC_ATTEMPTS) +
               " attempts: stdout=" + decode_program_output(outcome->standard_output) +
               " stderr=" + decode_program_output(outcome->standard_error);
    }
    return std::nullopt;
}

// One run: its pause, then its attempt, until an attempt has its message. Every step but the
// creation runs on the executor; a handler that comes after the run was cancelled does nothing.
class TunMetricAdjuster::Run : public std::enable_shared_from_this<Run> {
public:
    Run(TunMetricAdjuster& adjuster, std::vector<std::filesystem::path> search_path)
        : adjuster_(adjuster), executor_(adjuster.executor_), search_path_(std::move(search_path)), pause_(executor_)
    {
    }

    void begin(WorkList<Run>::Position position)
    {
        position_ = position;
        pause_before_attempt();
    }

    void cancel() noexcept
    {
        cancelled_ = true;
        pause_.cancel();
        if (powershell_) {
            powershell_->cancel();
        }
    }

private:
    void pause_before_attempt()
    {
        pause_.expires_after(TUN_METRIC_DELAY);
        pause_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
            if (!self->cancelled_) {
                self->create_powershell();
            }
        });
    }

    // The creator's thread comes back to the executor with what the creation came to.
    void create_powershell()
    {
        boost::asio::post(adjuster_.creator(), [self = shared_from_this()] {
            auto started = start_powershell(self->search_path_);
            boost::asio::post(self->executor_, [self, started = std::move(started)]() mutable {
                if (!self->cancelled_) {
                    self->collect(std::move(started));
                }
            });
        });
    }

    void collect(boost::system::result<os::HiddenProgram, std::string> started)
    {
        if (!started) {
            attempted(AttemptOutcome(boost::system::in_place_error, started.error()));
            return;
        }
        powershell_ = os::OutputCollection::start(
            executor_, std::move(*started),
            [self = shared_from_this()](boost::system::result<os::ProgramOutput, os::Error> collected) {
                self->powershell_.reset();
                if (!collected) {
                    self->attempted(
                        AttemptOutcome(boost::system::in_place_error, os::error_text(collected.error().code)));
                    return;
                }
                self->attempted(std::move(*collected));
            });
    }

    void attempted(const AttemptOutcome& outcome)
    {
        auto message = message_after_attempt(attempt_, outcome);
        if (!message) {
            ++attempt_;
            pause_before_attempt();
            return;
        }
        adjuster_.log_.append_log(std::move(*message));
        adjuster_.runs_.release(position_);
    }

    TunMetricAdjuster& adjuster_;
    const boost::asio::any_io_executor executor_;
    const std::vector<std::filesystem::path> search_path_;
    boost::asio::steady_timer pause_;
    std::shared_ptr<os::OutputCollection> powershell_;
    WorkList<Run>::Position position_{};
    int attempt_ = 1;
    bool cancelled_ = false;
};

TunMetricAdjuster::TunMetricAdjuster(LogBuffer& log, boost::asio::any_io_executor executor) noexcept
    : log_(log), executor_(std::move(executor))
{
}
TunMetricAdjuster::~TunMetricAdjuster() = default;

void TunMetricAdjuster::start(std::vector<std::filesystem::path> search_path)
{
    runs_.start(std::make_shared<Run>(*this, std::move(search_path)));
}

boost::asio::any_io_executor TunMetricAdjuster::creator()
{
    std::call_once(creator_started_, [this] { creator_.emplace(1); });
    return creator_->get_executor();
}

}  // namespace tovra::hub
