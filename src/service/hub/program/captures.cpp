#include "service/hub/program/captures.hpp"
#include "service/hub/program/output_capture.hpp"
#include "service/os/pipe_reader.hpp"

#include <array>
#include <string_view>

namespace tovra::hub {

class Captures::Capture : public std::enable_shared_from_this<Capture> {
public:
    Capture(const boost::asio::any_io_executor& executor, os::UniqueFile error_output, LogBuffer& log,
            std::shared_ptr<ProgramRun> run, WorkList<Capture>& owner)
        : pipe_(executor, std::move(error_output)),
          lines_([&log](std::string line) { log.append_log(std::move(line)); }),
          run_(std::move(run)),
          owner_(owner)
    {
    }

    void begin(WorkList<Capture>::Position position)
    {
        position_ = position;
        read();
    }

    void cancel() noexcept
    {
        cancelled_ = true;
        pipe_.cancel();
    }

private:
    void read()
    {
        pipe_.read(buffer_, [self = shared_from_this()](os::PipeRead outcome) { self->on_read(outcome); });
    }

    void on_read(os::PipeRead outcome)
    {
        if (cancelled_) {
            return;
        }
        if (outcome.kind == os::PipeRead::Kind::data) {
            if (lines_.take(std::string_view(buffer_.data(), outcome.count))) {
                read();
                return;
            }
        } else if (outcome.kind == os::PipeRead::Kind::end) {
            lines_.finish();
        }
        run_->capture_ended();
        owner_.release(position_);
    }

    os::PipeReader pipe_;
    std::array<char, CAPTURE_BUFFER_SIZE> buffer_{};
    LineCutter lines_;
    const std::shared_ptr<ProgramRun> run_;
    WorkList<Capture>& owner_;
    WorkList<Capture>::Position position_{};
    bool cancelled_ = false;
};

Captures::Captures(LogBuffer& log) noexcept : log_(log) {}
Captures::~Captures() = default;

void Captures::start(const boost::asio::any_io_executor& executor, os::UniqueFile error_output,
                     std::shared_ptr<ProgramRun> run)
{
    running_.start(std::make_shared<Capture>(executor, std::move(error_output), log_, std::move(run), running_));
}

}  // namespace tovra::hub
